#pragma once
// The command handlers that `run` dispatches to, one family per file. Each gets the arguments after
// its command word and returns the exit status.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/streams.hpp"
#include "core/context.hpp"
#include "core/json_value.hpp"

namespace vorlis::cli {

using Handler = int (*)(const Context& ctx, std::span<const std::string> args, const Streams& io);

// help_command.cpp: the words after "help", at least one.
int runHelp(std::span<const std::string> topic, const Streams& io);
// The "help" member of the JSON document: the topic (null for the usage text) and the text.
json::Value helpJson(std::optional<std::string_view> topic, std::string_view text);

// config_command.cpp: "config" with no word, "init" or "check" after it.
int runConfig(const Context& ctx, std::span<const std::string> args, const Streams& io);

// config_wizard.cpp
int runConfigInit(const Context& ctx, std::span<const std::string> args, const Streams& io);
int runConfigCheck(const Context& ctx, std::span<const std::string> args, const Streams& io);

// login.cpp
int runLogin(const Context& ctx, std::span<const std::string> args, const Streams& io);

// bootstrap_user.cpp
int runBootstrapUser(const Context& ctx, std::span<const std::string> args, const Streams& io);

// inspection.cpp
int runPlan(const Context& ctx, std::span<const std::string> args, const Streams& io);
int runStatus(const Context& ctx, std::span<const std::string> args, const Streams& io);
int runDoctor(const Context& ctx, std::span<const std::string> args, const Streams& io);
int runVerify(const Context& ctx, std::span<const std::string> args, const Streams& io);

// deploy.cpp: takes no arguments at all.
int runDeploy(const Context& ctx, const Streams& io);

// content_updates.cpp
int runUpload(const Context& ctx, std::span<const std::string> args, const Streams& io);
int runSync(const Context& ctx, std::span<const std::string> args, const Streams& io);

// release_commands.cpp
int runReleases(const Context& ctx, std::span<const std::string> args, const Streams& io);
int runRollback(const Context& ctx, std::span<const std::string> args, const Streams& io);

// unlock.cpp
int runUnlock(const Context& ctx, std::span<const std::string> args, const Streams& io);

// dns.cpp
int runDNS(const Context& ctx, std::span<const std::string> args, const Streams& io);

// destroy.cpp
int runDestroy(const Context& ctx, std::span<const std::string> args, const Streams& io);

}  // namespace vorlis::cli
