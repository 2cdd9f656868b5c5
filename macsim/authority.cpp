// SPDX-License-Identifier: GPL-3.0-or-later
#include "macsim/authority.h"

#include <crypt.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "base/secrets.h"
#include "base/text.h"
#include "platform/property_list.h"

namespace archvane::macsim {

namespace {

using platform::AuthorizationOutcome;
using platform::AuthorizationResult;

/// crypt_r's working area (about 32 KiB: too big for the stack of a
/// callback), zeroed before use as crypt_r wants and wiped after, since it
/// holds material derived from the password.
struct CryptDataDeleter {
    void operator()(crypt_data* data) const {
        base::wipeMemory(data, sizeof *data);
        delete data;
    }
};
using CryptData = std::unique_ptr<crypt_data, CryptDataDeleter>;

CryptData makeCryptData() {
    return CryptData(new crypt_data{});
}

/// Wipes the password when the check is over, on every path.
class PasswordWiper {
  public:
    explicit PasswordWiper(std::string& password) : m_password(password) {}
    ~PasswordWiper() { base::wipe(m_password); }
    PasswordWiper(const PasswordWiper&) = delete;
    PasswordWiper& operator=(const PasswordWiper&) = delete;

  private:
    std::string& m_password;
};

/// Compares in time that depends only on the lengths, so that the time taken
/// tells nothing of how much of the hash matched.
bool equalInConstantTime(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

/// The yescrypt parameters ("j9T" in "$y$j9T$...") that crypt_gensalt
/// writes for the costs 1 to kMaxYescryptCost; a hash with any other
/// parameters (a higher cost, more threads) is refused.
const std::vector<std::string>& acceptedYescryptParameters() {
    static const std::vector<std::string> accepted = [] {
        std::vector<std::string> parameters;
        for (unsigned long cost = 1; cost <= kMaxYescryptCost; ++cost) {
            char setting[CRYPT_GENSALT_OUTPUT_SIZE];
            if (!crypt_gensalt_rn("$y$", cost, nullptr, 0, setting, sizeof setting)) continue;
            std::string_view text(setting + 3);  // after "$y$"
            parameters.emplace_back(text.substr(0, text.find('$')));
        }
        return parameters;
    }();
    return accepted;
}

/// The rounds of a "$6$rounds=N$..." hash; 5000, crypt's default, when the
/// hash names none; nothing when the number cannot be read.
std::optional<unsigned long> sha512Rounds(std::string_view hash) {
    constexpr std::string_view kPrefix = "$6$rounds=";
    if (!hash.starts_with(kPrefix)) return 5000;
    hash.remove_prefix(kPrefix.size());
    unsigned long rounds = 0;
    auto [end, error] = std::from_chars(hash.data(), hash.data() + hash.size(), rounds);
    if (error != std::errc() || end == hash.data() || end == hash.data() + hash.size() ||
        *end != '$')
        return std::nullopt;
    return rounds;
}

/// Whether `hash` is of a kind whose check is sound and bounded: yescrypt
/// or SHA-512, well formed, and no dearer to check than the ceilings.
bool isAcceptedHash(const std::string& hash) {
    if (crypt_checksalt(hash.c_str()) != CRYPT_SALT_OK) return false;
    if (hash.rfind("$y$", 0) == 0) {
        std::string_view parameters = std::string_view(hash).substr(3);
        parameters = parameters.substr(0, parameters.find('$'));
        const std::vector<std::string>& accepted = acceptedYescryptParameters();
        return std::find(accepted.begin(), accepted.end(), parameters) != accepted.end();
    }
    if (hash.rfind("$6$", 0) == 0) {
        std::optional<unsigned long> rounds = sha512Rounds(hash);
        return rounds && *rounds <= kMaxSha512Rounds;
    }
    return false;
}

/// The algorithm and cost of a hash or setting, without its salt and hash:
/// "$y$j9T", "$6$rounds=5000" (what a check against it costs).
std::string hashParameters(std::string_view setting) {
    if (setting.starts_with("$6$") && !setting.starts_with("$6$rounds=")) return "$6$rounds=5000";
    const std::size_t third = setting.find('$', setting.find('$', 1) + 1);
    if (setting.starts_with("$y$") || setting.starts_with("$6$rounds="))
        return std::string(setting.substr(0, third));
    return std::string(setting);
}

/// What a check takes when no administrator has an accepted hash: a
/// setting of the default cost (hashPassword makes hashes of that cost) with
/// fixed salt bytes.
const std::string& fallbackSetting() {
    static const std::string fallback = [] {
        static constexpr char kSaltBytes[] = "archvane-dummy!!";
        char buffer[CRYPT_GENSALT_OUTPUT_SIZE] = "";
        if (!crypt_gensalt_rn("$y$", 0, kSaltBytes, 16, buffer, sizeof buffer))
            return std::string();
        return std::string(buffer);
    }();
    return fallback;
}

/// crypt's fewest SHA-512 rounds: a setting that names fewer gets these.
constexpr unsigned long kMinSha512Rounds = 1000;

/// The SHA-512 rounds a check against the accepted SHA-512 hash `hash`
/// computes.
unsigned long sha512Work(const std::string& hash) {
    return std::max(sha512Rounds(hash).value_or(kMinSha512Rounds), kMinSha512Rounds);
}

/// A SHA-512 setting of `rounds` rounds with the salt of the accepted
/// SHA-512 hash `model`.
std::string sha512Setting(const std::string& model, unsigned long rounds) {
    std::string_view rest = std::string_view(model).substr(3);  // after "$6$"
    if (rest.starts_with("rounds=")) rest.remove_prefix(rest.find('$') + 1);
    return "$6$rounds=" + std::to_string(rounds) + "$" +
           std::string(rest.substr(0, rest.find('$')));
}

/// What every refusal computes, whoever it names: one hash at each yescrypt
/// cost among the administrators' accepted hashes, and as many SHA-512
/// rounds as the dearest accepted SHA-512 hash has. A refusal of an
/// administrator's wrong password has computed that administrator's own
/// check already, and computes the rest; an unknown name (or one whose hash
/// is refused) computes all of it. So a refusal costs the same whichever
/// name it refuses, however the administrators' costs differ: the time it
/// takes tells no name from another. Its outcomes are thrown away.
struct RefusalWork {
    /// The first accepted yescrypt hash (in name order) of each cost: the
    /// setting (cost and salt) a check of that cost takes.
    std::vector<const std::string*> yescrypt;
    /// The dearest accepted SHA-512 hash, whose salt a check takes; null
    /// when there is none.
    const std::string* sha512 = nullptr;
    unsigned long sha512Rounds = 0;
};

RefusalWork refusalWorkOf(const platform::PlistDictionary& administrators) {
    RefusalWork work;
    for (const auto& [name, value] : administrators) {
        const std::string* hash = value.string();
        if (!hash || !isAcceptedHash(*hash)) continue;
        if (hash->starts_with("$6$")) {
            if (sha512Work(*hash) > work.sha512Rounds) {
                work.sha512 = hash;
                work.sha512Rounds = sha512Work(*hash);
            }
            continue;
        }
        const std::string cost = hashParameters(*hash);
        if (std::none_of(work.yescrypt.begin(), work.yescrypt.end(),
                         [&](const std::string* model) { return hashParameters(*model) == cost; }))
            work.yescrypt.push_back(hash);
    }
    return work;
}

/// Computes, with `check`, what `work` holds beyond the check of `named`
/// (the refused administrator's accepted hash, already computed; null for a
/// name that has none). Where no administrator has an accepted hash, the
/// fallback setting is the whole of it. SHA-512 rounds are made up to the
/// dearest within half of crypt's fewest (500): a setting cannot ask for
/// fewer than 1000.
template <typename Check>
void computeTheRestOfARefusal(const std::string* named, const RefusalWork& work, Check& check) {
    const bool namedSha512 = named && named->starts_with("$6$");
    const std::string namedCost = named && !namedSha512 ? hashParameters(*named) : std::string();
    for (const std::string* model : work.yescrypt)
        if (hashParameters(*model) != namedCost) (void)check(*model);
    if (work.sha512) {
        const unsigned long done = namedSha512 ? sha512Work(*named) : 0;
        const unsigned long left = work.sha512Rounds - done;
        if (left >= kMinSha512Rounds / 2)
            (void)check(sha512Setting(*work.sha512, std::max(left, kMinSha512Rounds)));
    }
    if (!named && work.yescrypt.empty() && !work.sha512) (void)check(fallbackSetting());
}

/// Whether `password` hashes to `hash`; false on every failure of crypt.
bool passwordMatches(const std::string& password, const std::string& hash) {
    CryptData data = makeCryptData();
    const char* result = crypt_r(password.c_str(), hash.c_str(), data.get());
    // crypt_r answers a failure with null or a "*"-token, never a hash.
    if (!result || result[0] == '*') return false;
    return equalInConstantTime(result, hash);
}

AuthorizationResult refusal(AuthorizationOutcome outcome, std::string description) {
    AuthorizationResult result;
    result.outcome = outcome;
    result.description = std::move(description);
    return result;
}

const char* outcomeName(AuthorizationOutcome outcome) {
    switch (outcome) {
        case AuthorizationOutcome::Succeeded:
            return "succeeded";
        case AuthorizationOutcome::Denied:
            return "denied";
        case AuthorizationOutcome::Cancelled:
            return "cancelled";
        case AuthorizationOutcome::Failed:
            return "failed";
    }
    return "failed";
}

}  // namespace

MacsimAuthority::MacsimAuthority(const Machine& machine, AuthorityOptions options)
    : m_machine(machine), m_options(std::move(options)) {}

std::chrono::steady_clock::time_point MacsimAuthority::now() const {
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

platform::AuthorizationResult MacsimAuthority::checkAndGrant(
    const platform::AuthorizationRights& rights, const std::string& user,
    const std::string& password) {
    try {
        if (rights.empty()) return refusal(AuthorizationOutcome::Denied, "No right was asked for.");
        for (const platform::AuthorizationItem& item : rights) {
            if (item.name != platform::kAuthorizationRightAdmin) {
                return refusal(AuthorizationOutcome::Denied,
                               "The right " + item.name + " is not granted here.");
            }
        }
        const std::string kNotAdministrator =
            "The name or password is not that of an administrator.";
        // crypt_r sees the password up to its first NUL: one that holds a NUL
        // would be checked by a prefix only.
        if (password.empty() || password.find('\0') != std::string::npos) {
            return refusal(AuthorizationOutcome::Denied, kNotAdministrator);
        }
        // No administrator can have such a password: it could not be hashed.
        if (password.size() > platform::kMaxPasswordBytes) {
            return refusal(AuthorizationOutcome::Denied,
                           "The password is longer than " +
                               std::to_string(platform::kMaxPasswordBytes) + " bytes.");
        }

        base::Result<platform::PlistDictionary> configuration = m_machine.readConfiguration();
        if (!configuration)
            return refusal(AuthorizationOutcome::Failed, configuration.error().message);
        const platform::PlistValue* administrators =
            platform::find(*configuration, "Administrators");
        if (!administrators || !administrators->isDictionary()) {
            return refusal(AuthorizationOutcome::Failed, m_machine.machinePlistPath().string() +
                                                             " has no Administrators dictionary");
        }
        const platform::PlistValue* entry = platform::find(*administrators->dictionary(), user);
        const std::string* hash = entry ? entry->string() : nullptr;
        const std::string* named = hash && isAcceptedHash(*hash) ? hash : nullptr;
        m_lastCheckHashes.clear();
        auto check = [&](const std::string& setting) {
            const bool matches = passwordMatches(password, setting);
            ++m_passwordHashes;
            m_lastCheckHashes.push_back(hashParameters(setting));
            return matches;
        };
        if (!named || !check(*named)) {
            computeTheRestOfARefusal(named, refusalWorkOf(*administrators->dictionary()), check);
            if (entry && !hash) {
                return refusal(AuthorizationOutcome::Failed,
                               "The password of " + user + " is not stored as a hash");
            }
            return refusal(AuthorizationOutcome::Denied, kNotAdministrator);
        }

        std::uint64_t id = 0;
        std::random_device random;
        while (id == 0 || m_grants.count(id)) {
            id = std::uint64_t{random()} << 32 | random();
        }
        Grant grant;
        for (const platform::AuthorizationItem& item : rights) grant.rights.push_back(item.name);
        grant.expires = now() + m_options.timeout;
        m_grants.emplace(id, std::move(grant));
        AuthorizationResult granted;
        granted.outcome = AuthorizationOutcome::Succeeded;
        granted.ref.id = id;
        return granted;
    } catch (const std::exception& exception) {
        // No memory, no random source: refused like any other failure.
        return refusal(AuthorizationOutcome::Failed, exception.what());
    }
}

platform::AuthorizationResult MacsimAuthority::authorize(
    const platform::AuthorizationRights& rights, const std::string& user, std::string& password) {
    PasswordWiper wiper(password);
    AuthorizationResult result = checkAndGrant(rights, user, password);

    if (!m_options.logToMachine) return result;
    std::string right = rights.empty() ? "(none)" : rights.front().name;
    (void)appendToMachineLog(m_machine, "authorize",
                             "user=" + base::quoteForLog(user, base::LogWord::Value) +
                                 " right=" + base::quoteForLog(right, base::LogWord::Value) +
                                 " result=" + outcomeName(result.outcome));
    return result;
}

bool MacsimAuthority::isAuthorized(platform::AuthorizationRef ref, const std::string& right) {
    auto grant = m_grants.find(ref.id);
    if (!ref || grant == m_grants.end()) return false;
    if (now() >= grant->second.expires) {
        m_grants.erase(grant);
        return false;
    }
    for (const std::string& held : grant->second.rights) {
        if (held == right) return true;
    }
    return false;
}

void MacsimAuthority::free(platform::AuthorizationRef ref) {
    m_grants.erase(ref.id);
}

std::vector<std::string> MacsimAuthority::administrators() {
    std::vector<std::string> names;
    base::Result<platform::PlistDictionary> configuration = m_machine.readConfiguration();
    const platform::PlistValue* administrators =
        configuration ? platform::find(*configuration, "Administrators") : nullptr;
    if (!administrators || !administrators->isDictionary()) return names;
    for (const auto& [name, hash] : *administrators->dictionary()) names.push_back(name);
    return names;
}

base::Result<std::string> hashPassword(std::string_view password) {
    if (password.find('\0') != std::string_view::npos)
        return base::Error{EINVAL, "A password cannot hold a NUL character"};
    if (password.size() > platform::kMaxPasswordBytes)
        return base::Error{E2BIG, "The password is longer than " +
                                      std::to_string(platform::kMaxPasswordBytes) + " bytes"};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: libcrypt takes them from the operating system.
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting))
        return base::Error{errno, "Cannot make a salt for the password hash"};
    std::string secret(password);
    CryptData data = makeCryptData();
    const char* result = crypt_r(secret.c_str(), setting, data.get());
    const bool failed = !result || result[0] == '*';
    std::string hash = failed ? std::string() : std::string(result);
    base::wipe(secret);
    if (failed) return base::Error{errno, "Cannot hash the password"};
    return hash;
}

}  // namespace archvane::macsim
