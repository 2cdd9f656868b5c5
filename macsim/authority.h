// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The simulated Mac's authorization services: administrators are the
// entries of machine.plist's Administrators dictionary, name to crypt(3)
// hash.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "macsim/machine.h"
#include "platform/authorization.h"

namespace archvane::macsim {

/// The dearest password hashes a check accepts; a stored hash above them is
/// refused like a wrong password (and costs a hash of the default cost, not
/// its own). Checking a hash at either ceiling takes about 0.1 to 0.2 s on
/// the project's machine; crypt's own upper bounds would tie the CPU up for
/// many minutes per unlock.
/// SHA-512 ("$6$rounds=N$"): N at most 500,000 (crypt's default is 5,000).
inline constexpr unsigned long kMaxSha512Rounds = 500'000;
/// yescrypt ("$y$"): the parameters crypt_gensalt writes for the costs 1 to
/// 7 (cost 7: N = 2^14, r = 32, 64 MiB of memory; the default cost is 5).
inline constexpr unsigned long kMaxYescryptCost = 7;

struct AuthorityOptions {
    /// How long a grant holds after it was made.
    std::chrono::steady_clock::duration timeout = std::chrono::minutes(5);
    /// The monotonic clock grants are timed by; steady_clock::now when empty.
    std::function<std::chrono::steady_clock::time_point()> clock;
    /// Whether each authorize() writes its line to the machine's log.
    /// Default yes; no writes nothing into the machine (a dry run).
    bool logToMachine = true;
};

class MacsimAuthority final : public platform::Authority {
  public:
    MacsimAuthority(const Machine& machine, AuthorityOptions options = {});

    /// Grants `rights` when they are one or more items all named
    /// "system.privilege.admin" (any other right is refused), `user` is an
    /// administrator of machine.plist (read afresh) and `password` matches
    /// the stored hash. Only yescrypt ("$y$") and SHA-512 ("$6$") hashes that
    /// crypt_checksalt accepts, within the ceilings above, can match: a DES
    /// hash checks only 8 characters, "*" and "!" mean no login. An empty
    /// password, and every error on the way, refuses. A refusal of a
    /// non-empty password costs the same whoever it names (an unknown name,
    /// one whose hash is refused, each administrator's wrong password): one
    /// hash at each yescrypt cost among the administrators' accepted hashes,
    /// and as many SHA-512 rounds as the dearest accepted SHA-512 hash has
    /// (the default cost's yescrypt hash when no hash is accepted), so the
    /// time it takes tells no name from another. A success costs its own
    /// check. `password` is wiped before this returns, whatever the outcome.
    /// One line naming the user, the right and the outcome goes to the
    /// machine's log (unless logToMachine is off).
    platform::AuthorizationResult authorize(const platform::AuthorizationRights& rights,
                                            const std::string& user,
                                            std::string& password) override;
    /// True for a grant of this authority that holds `right`, was not freed
    /// and has not passed its timeout.
    bool isAuthorized(platform::AuthorizationRef ref, const std::string& right) override;
    void free(platform::AuthorizationRef ref) override;
    /// The names in machine.plist's Administrators, sorted; none when it
    /// cannot be read.
    std::vector<std::string> administrators() override;

    /// How many password hashes authorize() has computed (a refusal's work
    /// counts each of its hashes).
    std::size_t passwordHashes() const { return m_passwordHashes; }
    /// The algorithm and cost of each hash the last check computed, in
    /// order ("$y$j9T", "$6$rounds=5000"): the work that check took.
    const std::vector<std::string>& lastCheckHashes() const { return m_lastCheckHashes; }

  private:
    struct Grant {
        std::vector<std::string> rights;
        std::chrono::steady_clock::time_point expires;
    };
    std::chrono::steady_clock::time_point now() const;
    /// authorize() without the wiping and the log line.
    platform::AuthorizationResult checkAndGrant(const platform::AuthorizationRights& rights,
                                                const std::string& user,
                                                const std::string& password);

    Machine m_machine;
    AuthorityOptions m_options;
    std::map<std::uint64_t, Grant> m_grants;
    std::size_t m_passwordHashes = 0;
    std::vector<std::string> m_lastCheckHashes;
};

/// A yescrypt hash of `password` with a fresh random salt, for
/// machine.plist's Administrators.
base::Result<std::string> hashPassword(std::string_view password);

}  // namespace archvane::macsim
