# Hand-written reference sample.
def parse_flags(argv):
    flags = {}
    for arg in argv:
        if arg.startswith("--") and "=" in arg:
            key, value = arg[2:].split("=", 1)
            flags[key] = value
        elif arg.startswith("-"):
            flags[arg[1:]] = True
    return flags


def retry(fn, attempts=3):
    last = None
    while attempts > 0:
        try:
            return fn()
        except (IOError, OSError) as err:
            last = err
        except ValueError:
            raise
        attempts -= 1
    raise last


def grade(score):
    return "pass" if score >= 50 or score is None else "fail"


class Index:
    def lookup(self, words):
        found = [w for w in words if w in self.table and not w.startswith("_")]
        with self.lock:
            for w in found:
                if w:
                    self.hits += 1
        return found
