// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one error type and the one result type of everything outside the pane
// and the platform boundary. A failure is a value: a code a caller can decide
// on, and a message for a person. Decisions are taken on the code, never on
// the message's words.

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error_kinds.h"

namespace archvane::base {

/// The code of an error of which nothing more than its message is known.
inline constexpr int kNoCode = 0;

struct Error {
    /// An errno value (ENOENT, E2BIG, ...), a kind of base/error_kinds.h,
    /// or kNoCode when nothing more than the message is known.
    int code = kNoCode;
    /// What went wrong, for a person: names the file or the step, and why.
    std::string message;

    friend bool operator==(const Error&, const Error&) = default;
};

/// The system's words for an errno value ("No such file or directory").
std::string errnoText(int error);

/// An error for errno `error`: `context` followed by ": " and the system's
/// words for it.
Error errnoError(int error, const std::string& context);

/// A value, or the error that took its place. Must be looked at: a result
/// that nobody checks is a failure nobody sees.
template <typename T>
class [[nodiscard]] Result {
  public:
    using Value = T;

    Result(const T& value) : m_storage(std::in_place_index<0>, value) {}
    Result(T&& value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    /// Anything a T can be made from (a derived pointer, a string literal).
    template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
        : m_storage(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : m_storage(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const { return m_storage.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() & {
        assert(hasValue());
        return std::get<0>(m_storage);
    }
    const T& value() const& {
        assert(hasValue());
        return std::get<0>(m_storage);
    }
    T&& value() && {
        assert(hasValue());
        return std::get<0>(std::move(m_storage));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    /// The error; only when there is no value.
    const Error& error() const& {
        assert(!hasValue());
        return std::get<1>(m_storage);
    }
    Error&& error() && {
        assert(!hasValue());
        return std::get<1>(std::move(m_storage));
    }

    /// The value, or `fallback` when there is none.
    template <typename U>
    T valueOr(U&& fallback) const& {
        return hasValue() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    std::variant<T, Error> m_storage;
};

/// Success, or the error that stopped it.
template <>
class [[nodiscard]] Result<void> {
  public:
    using Value = void;

    /// Success.
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool hasValue() const { return !m_error; }
    explicit operator bool() const { return hasValue(); }

    const Error& error() const& {
        assert(m_error);
        return *m_error;
    }
    Error&& error() && {
        assert(m_error);
        return std::move(*m_error);
    }

  private:
    std::optional<Error> m_error;
};

}  // namespace archvane::base
