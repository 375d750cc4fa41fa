#pragma once
// Errors as the core sees them. A failure either comes from the host (an exception of the interpreter,
// carried unchanged by the adapters) or is raised by the core itself with a Python exception kind.
// Every nested operation it passes through adds its name, so the caller's traceback shows the path.

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zarn {

class Failure : public std::exception {
public:
    // "Ordinary" means a subclass of Exception: guards that fall back to a default catch only these,
    // so KeyboardInterrupt and SystemExit always reach the caller.
    virtual bool ordinary() const noexcept = 0;
    // The text that str() of the exception gives, for log lines such as "... UNDO failed: <text>".
    virtual std::string text() const = 0;
    // Called by each operation the failure leaves, innermost first.
    virtual void add_frame(const char* operation) = 0;
};

enum class ErrorKind { TypeError, ValueError, KeyError, IndexError, OverflowError, ZeroDivisionError };

class CoreError final : public Failure {
public:
    CoreError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    bool ordinary() const noexcept override { return true; }
    std::string text() const override { return message_; }
    void add_frame(const char* operation) override { frames_.push_back(operation); }
    const char* what() const noexcept override { return message_.c_str(); }

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const std::vector<const char*>& frames() const noexcept { return frames_; }

private:
    ErrorKind kind_;
    std::string message_;
    std::vector<const char*> frames_;
};

// Runs f as the named operation: a failure leaving it carries the name outwards.
template <class F>
decltype(auto) within(const char* operation, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (Failure& e) {
        e.add_frame(operation);
        throw;
    }
}

// Runs f; an ordinary failure is handed to on_failure instead, anything else goes on to the caller.
template <class F, class G>
decltype(auto) guarded(F&& f, G&& on_failure) {
    try {
        return std::forward<F>(f)();
    } catch (Failure& e) {
        if (!e.ordinary()) throw;
        return std::forward<G>(on_failure)(e);
    }
}

}  // namespace zarn
