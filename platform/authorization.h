// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Authorization: the rights an administrator grants and the reference by
// which the privileged launch finds them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace archvane::platform {

/// The longest password an administrator may have, in bytes: what the
/// system's password hashing takes (a longer one could neither be stored
/// nor checked). Every place that takes a password holds it to this.
inline constexpr std::size_t kMaxPasswordBytes = 511;

/// The right that lets a tool run as administrator.
inline constexpr const char* kAuthorizationRightAdmin = "system.privilege.admin";

struct AuthorizationItem {
    std::string name;
    std::vector<std::uint8_t> value;  // length 0: no value
    std::uint32_t flags = 0;
    friend bool operator==(const AuthorizationItem&, const AuthorizationItem&) = default;
};

using AuthorizationRights = std::vector<AuthorizationItem>;

/// An opaque reference to an authorization that the authority keeps. The
/// value 0 refers to none.
struct AuthorizationRef {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    friend bool operator==(const AuthorizationRef&, const AuthorizationRef&) = default;
};

/// How an attempt to authorize ended.
enum class AuthorizationOutcome {
    Succeeded,
    Denied,     // unknown name, wrong or empty password, not an administrator
    Cancelled,  // the person gave up
    Failed,     // something on the way broke; refused all the same
};

struct AuthorizationResult {
    AuthorizationOutcome outcome = AuthorizationOutcome::Failed;
    AuthorizationRef ref;     // set only on success
    std::string description;  // for a person; never holds the password
};

/// The system's authorization services: grants rights to an administrator
/// whose password checks out, and tells whether a grant still holds.
class Authority {
  public:
    virtual ~Authority() = default;

    /// Checks `user` and `password` and, when they name an administrator,
    /// grants `rights`. The implementation wipes `password` before it returns,
    /// whatever the outcome.
    virtual AuthorizationResult authorize(const AuthorizationRights& rights,
                                          const std::string& user, std::string& password) = 0;

    /// Whether `ref` is a live grant that holds `right` (not lapsed, not
    /// freed).
    virtual bool isAuthorized(AuthorizationRef ref, const std::string& right) = 0;

    /// Ends the grant; later checks of `ref` fail.
    virtual void free(AuthorizationRef ref) = 0;

    /// The names of the administrators, in a stable order (for a front end
    /// that offers the first one).
    virtual std::vector<std::string> administrators() = 0;
};

}  // namespace archvane::platform
