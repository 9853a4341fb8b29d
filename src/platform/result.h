// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <variant>

namespace halvex {

// Marks an error when building a Result: `return Error{"No source files selected"};`.
// An operating-system error also keeps its cause (see os_error in platform/os_error.h):
// the errno, the operation that failed and the path it was given, so that a caller can
// tell "does not exist" from other failures without parsing the text. An error of our own
// that a caller must recognise carries a stable name in `tag` instead (error_code in
// platform/os_error.h gives either as one text).
struct Error {
    std::string message;           // the text shown to the user
    int code = 0;                  // the errno, 0 when the error does not come from the system
    std::string operation = {};    // e.g. "open", "read"; empty when unknown
    std::filesystem::path path{};  // empty when the operation has none
    std::string tag = {};          // e.g. "NO_HANDLER"; empty for a system error or none

    bool operator==(const Error&) const = default;
};

// A value or an error. Expected failures (I/O, parsing) travel as Result;
// broken preconditions are asserts.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The error's text.
    const std::string& error() const { return cause().message; }
    // The whole error, with its code, operation and path.
    const Error& cause() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

// Result of an operation that gives nothing back but may fail.
template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.message; }
    const Error& cause() const { return error_; }

  private:
    Error error_;
    bool failed_ = false;
};

}  // namespace halvex
