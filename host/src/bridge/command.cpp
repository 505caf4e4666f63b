/*
 * Checks a call's JSON arguments against a command's parameters and reads them back as typed
 * values. checkArguments has to pass first, because the accessors fetch by name without checking;
 * a name that is not there throws, which the bridge turns into a failed answer.
 */
#include "bridge/command.hpp"

#include <limits>

namespace tessaly::bridge {

namespace {

constexpr std::string_view kChannelKey = "$channel";

bool isUnsigned32(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    }
    return value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
           value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
}

bool isChannel(const Json& value) {
    // The key must stand alone: an object with further members is not taken for a channel.
    if (!value.is_object() || value.size() != 1) return false;
    auto id = value.find(kChannelKey);
    return id != value.end() && id->is_string() && !id->get_ref<const std::string&>().empty();
}

bool fits(ArgType type, const Json& value) {
    switch (type) {
        case ArgType::Text:
            return value.is_string();
        case ArgType::UInt32:
            return isUnsigned32(value);
        case ArgType::Channel:
            return isChannel(value);
    }
    return false;
}

std::string_view kindName(ArgType type) {
    switch (type) {
        case ArgType::Text:
            return "text";
        case ArgType::UInt32:
            return "a whole number from 0 to 4294967295";
        case ArgType::Channel:
            return "a channel";
    }
    return "";
}

}  // namespace

std::string Arguments::text(std::string_view name) const {
    return args_.at(std::string(name)).get<std::string>();
}

std::uint32_t Arguments::unsigned32(std::string_view name) const {
    return args_.at(std::string(name)).get<std::uint32_t>();
}

Channel Arguments::channel(std::string_view name) const {
    return Channel(args_.at(std::string(name)).at(std::string(kChannelKey)).get<std::string>(),
                   sink_);
}

std::optional<std::string> checkArguments(const Command& command, const Json& args) {
    if (!args.is_object()) {
        return "The command " + command.name + " takes its arguments as one object.";
    }
    // Goes through the parameters, not the arguments, so extra arguments are ignored and the first
    // misfit in declared order gives the message.
    for (const Parameter& parameter : command.parameters) {
        auto value = args.find(parameter.name);
        if (value == args.end() || !fits(parameter.type, *value)) {
            return "The command " + command.name + " needs " + parameter.name + " as " +
                   std::string(kindName(parameter.type)) + ".";
        }
    }
    return std::nullopt;
}

}  // namespace tessaly::bridge
