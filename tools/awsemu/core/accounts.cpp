/*
 * Keeps the known account ids and credentials in two vectors guarded by one mutex. The constructor
 * seeds the fixed accounts, callers then add, replace, look up or remove keys by access key id,
 * and save and load carry the whole state through JSON. Lookups return copies, so results remain
 * valid after the lock is released. The mutex isn't recursive, so a method holding it must not
 * call another that locks.
 */
#include "awsemu/core/accounts.hpp"

#include <algorithm>

#include "awsemu/core/random.hpp"

namespace awsemu {

namespace {

// Fixed keys are all privileged. For a root key the user id is the account id and userName is
// ignored, leaving the caller's name empty.
Credential fixedKey(std::string_view accountId, std::string_view keyId, std::string_view secret,
                    PrincipalKind kind, std::string_view userName) {
  Credential c;
  c.accessKeyId = std::string(keyId);
  c.secretAccessKey = std::string(secret);
  c.caller.kind = kind;
  c.caller.accountId = std::string(accountId);
  c.caller.accessKeyId = c.accessKeyId;
  c.caller.privileged = true;
  if (kind == PrincipalKind::kRoot) {
    c.caller.userId = std::string(accountId);
  } else {
    c.caller.name = std::string(userName);
    // Twelve fixed characters plus nine digits give 21, the length of an "AIDA" id. Account
    // 123456789012 yields "AIDAEMUADMIN123456789".
    c.caller.userId = "AIDAEMUADMIN" + std::string(accountId.substr(0, 9));
  }
  return c;
}

// With 32 symbols, which divide 256 evenly, the modulo in newAwsId favours none of them: byte 255
// gives index 31, the final "7".
constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

nlohmann::json callerToJson(const Caller& c) {
  // The kind is saved as its number, so reordering PrincipalKind would change the meaning of
  // states already saved.
  return {{"kind", static_cast<int>(c.kind)},
          {"account_id", c.accountId},
          {"access_key_id", c.accessKeyId},
          {"path", c.path},
          {"name", c.name},
          {"role_name", c.roleName},
          {"session_name", c.sessionName},
          {"service_principal", c.servicePrincipal},
          {"user_id", c.userId},
          {"privileged", c.privileged}};
}

// Absent fields take defaults, so a partial object still loads: the path becomes "/" and
// privileged becomes false.
Caller callerFromJson(const nlohmann::json& j) {
  Caller c;
  c.kind = static_cast<PrincipalKind>(j.value("kind", 0));
  c.accountId = j.value("account_id", "");
  c.accessKeyId = j.value("access_key_id", "");
  c.path = j.value("path", "/");
  c.name = j.value("name", "");
  c.roleName = j.value("role_name", "");
  c.sessionName = j.value("session_name", "");
  c.servicePrincipal = j.value("service_principal", "");
  c.userId = j.value("user_id", "");
  c.privileged = j.value("privileged", false);
  return c;
}

}  // namespace

std::string newAwsId(std::string_view prefix, std::size_t length) {
  std::string id(prefix);
  // The length includes the prefix: "ASIA" with 20 draws 16 random bytes. The comparison keeps the
  // unsigned subtraction from wrapping; when the prefix already fills the length, it is returned
  // unchanged.
  std::vector<std::uint8_t> bytes(length > prefix.size() ? length - prefix.size() : 0);
  fillRandom(bytes);
  for (std::uint8_t b : bytes)
    id += kIdAlphabet[b % kIdAlphabet.size()];
  return id;
}

Accounts::Accounts() {
  using namespace defaults;
  accounts_ = {std::string(kAccountId), std::string(kOtherAccountId)};
  credentials_.push_back(fixedKey(kAccountId, kAdminAccessKeyId, kAdminSecretAccessKey,
                                  PrincipalKind::kAdministrator, kAdminUserName));
  credentials_.push_back(
      fixedKey(kAccountId, kRootAccessKeyId, kRootSecretAccessKey, PrincipalKind::kRoot, ""));
  credentials_.push_back(fixedKey(kOtherAccountId, kOtherAdminAccessKeyId, kOtherAdminSecretAccessKey,
                                  PrincipalKind::kAdministrator, kAdminUserName));
  credentials_.push_back(
      fixedKey(kOtherAccountId, kOtherRootAccessKeyId, kOtherRootSecretAccessKey, PrincipalKind::kRoot, ""));
}

void Accounts::addAccount(std::string_view accountId) {
  std::lock_guard lock(mutex_);
  // A known id is skipped, so the list has no repeats and keeps the order of first addition.
  if (std::find(accounts_.begin(), accounts_.end(), accountId) == accounts_.end()) {
    accounts_.emplace_back(accountId);
  }
}

bool Accounts::hasAccount(std::string_view accountId) const {
  std::lock_guard lock(mutex_);
  return std::find(accounts_.begin(), accounts_.end(), accountId) != accounts_.end();
}

std::vector<std::string> Accounts::accountIds() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

void Accounts::put(Credential credential) {
  std::lock_guard lock(mutex_);
  // The id inside the caller is overwritten, so it can't disagree with the key it belongs to.
  credential.caller.accessKeyId = credential.accessKeyId;
  for (auto& c : credentials_) {
    if (c.accessKeyId == credential.accessKeyId) {
      // Replacing in place keeps the key's position, which keysOfUser and save rely on for their
      // order.
      c = std::move(credential);
      return;
    }
  }
  credentials_.push_back(std::move(credential));
}

bool Accounts::remove(std::string_view accessKeyId) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(credentials_.begin(), credentials_.end(),
                         [&](const Credential& c) { return c.accessKeyId == accessKeyId; });
  if (it == credentials_.end()) return false;
  // Only the key goes; its account stays registered.
  credentials_.erase(it);
  return true;
}

// Looks up by id alone: inactive, expired or not yet valid keys are returned too, and judging them
// is left to the caller.
std::optional<Credential> Accounts::find(std::string_view accessKeyId) const {
  std::lock_guard lock(mutex_);
  for (const auto& c : credentials_) {
    if (c.accessKeyId == accessKeyId) return c;
  }
  return std::nullopt;
}

std::vector<Credential> Accounts::keysOfUser(std::string_view accountId, std::string_view userName) const {
  std::lock_guard lock(mutex_);
  std::vector<Credential> out;
  for (const auto& c : credentials_) {
    // Only kUser keys qualify, so the seeded administrators never appear, even when asked for by
    // name.
    if (c.caller.kind == PrincipalKind::kUser && c.caller.accountId == accountId &&
        c.caller.name == userName) {
      out.push_back(c);
    }
  }
  return out;
}

bool Accounts::setActive(std::string_view accessKeyId, bool active) {
  std::lock_guard lock(mutex_);
  for (auto& c : credentials_) {
    if (c.accessKeyId == accessKeyId) {
      c.active = active;
      return true;
    }
  }
  return false;
}

// Builds an expiring credential and registers it before returning a copy. The lifetime counts from
// the caller's now, and validFrom stays unset, so the key has no waiting period.
Credential Accounts::mintSession(std::string_view accountId, std::string_view roleName,
                                 std::string_view sessionName, Clock::TimePoint now, Clock::Duration lifetime,
                                 bool privileged) {
  Credential c;
  c.accessKeyId = newAwsId("ASIA", 20);
  c.secretAccessKey = randomHexDigits(20);
  c.sessionToken = "EmuSessionToken" + randomHexDigits(32);
  c.caller.kind = PrincipalKind::kAssumedRole;
  c.caller.accountId = std::string(accountId);
  c.caller.roleName = std::string(roleName);
  c.caller.sessionName = std::string(sessionName);
  // The role part is drawn anew on each call, so two sessions of one role have different user ids.
  c.caller.userId = newAwsId("AROA", 21) + ":" + std::string(sessionName);
  c.caller.privileged = privileged;
  c.created = now;
  c.expires = now + lifetime;
  // Both calls take the mutex themselves, so it must not be held here; holding it would deadlock.
  addAccount(accountId);
  put(c);
  return c;
}

nlohmann::json Accounts::save() const {
  std::lock_guard lock(mutex_);
  nlohmann::json keys = nlohmann::json::array();
  for (const auto& c : credentials_) {
    nlohmann::json k = {{"access_key_id", c.accessKeyId},
                        {"secret_access_key", c.secretAccessKey},
                        {"session_token", c.sessionToken},
                        {"caller", callerToJson(c.caller)},
                        {"active", c.active},
                        {"created_ms", toMillis(c.created)}};
    // Optional times are written only when set, and load uses the presence of the field to tell
    // "no limit" from a real time. Fractions below a millisecond are lost.
    if (c.validFrom) k["valid_from_ms"] = toMillis(*c.validFrom);
    if (c.expires) k["expires_ms"] = toMillis(*c.expires);
    keys.push_back(std::move(k));
  }
  return {{"accounts", accounts_}, {"keys", std::move(keys)}};
}

void Accounts::load(const nlohmann::json& state) {
  std::lock_guard lock(mutex_);
  // Anything but an object leaves the registry untouched. An object replaces everything, seeded
  // defaults included, so one without "accounts" leaves that list empty.
  if (!state.is_object()) return;
  accounts_ = state.value("accounts", std::vector<std::string>{});
  credentials_.clear();
  for (const auto& k : state.value("keys", nlohmann::json::array())) {
    Credential c;
    c.accessKeyId = k.value("access_key_id", "");
    c.secretAccessKey = k.value("secret_access_key", "");
    c.sessionToken = k.value("session_token", "");
    c.caller = callerFromJson(k.value("caller", nlohmann::json::object()));
    // A key saved without this field counts as active.
    c.active = k.value("active", true);
    c.created = fromMillis(k.value("created_ms", std::int64_t{0}));
    if (k.contains("valid_from_ms")) c.validFrom = fromMillis(k["valid_from_ms"].get<std::int64_t>());
    if (k.contains("expires_ms")) c.expires = fromMillis(k["expires_ms"].get<std::int64_t>());
    credentials_.push_back(std::move(c));
  }
}

}  // namespace awsemu
