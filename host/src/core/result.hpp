#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tessaly {

// A value or one message addressed to the user; commands and the steps they are built from
// fail this way instead of throwing, so every failure reaches the page as a sentence.
template <typename T>
class Result {
  public:
    static Result ok(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result fail(std::string message) {
        return Result(std::in_place_index<1>, std::move(message));
    }

    bool isOk() const { return held_.index() == 0; }
    const T& value() const { return std::get<0>(held_); }
    T& value() { return std::get<0>(held_); }
    const std::string& error() const { return std::get<1>(held_); }

  private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> index, V&& v) : held_(index, std::forward<V>(v)) {}

    std::variant<T, std::string> held_;
};

}  // namespace tessaly
