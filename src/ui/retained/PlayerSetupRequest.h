#pragma once

// The one player setting a Player Setup page proposes to the session at a time, and its payload: one
// JSON line of at most 4096 bytes after the prefix. It is built by the client's page and read by
// the session's menus, so it is checked whole on both sides.

#include <cstdint>
#include <map>
#include <string>

#include "ui/retained/document/Events.h"
#include "ui/retained/document/Value.h"

namespace velmor::ui {

// The numbers are the session's: never renumber.
enum class PlayerSetupField : uint32_t {
	Name = 0,       // a string of 1 to 23 bytes
	Clan = 1,       // a string of 0 to 12 bytes
	Model = 2,      // an integer 0..127
	Page = 3,       // 1 or -1
	Rail = 4,       // an integer 0..6
	Rotation = 5,   // 0..360
	ForceModel = 6, // an integer -1..127
};

struct PlayerSetupRequest {
	PlayerSetupField field = PlayerSetupField::Name;
	StateValue value;
	uint32_t catalog = 0;  // the session's catalog number the proposal was made against, 1..2^32 - 1
	std::string expected; // what the page believed the setting was, at most 1024 bytes

	bool operator==(const PlayerSetupRequest &) const = default;
};

// What the session request starts with; the payload follows.
inline constexpr char PlayerSetupRequestPrefix[] = "playerSetupApply ";

// Values holds exactly "catalog", "expected", "field" and "value". True with request filled; false
// with the message and request untouched. error is cleared first.
bool ResolvePlayerSetupRequest(const std::map<std::string, StateValue> &values, PlayerSetupRequest &request,
                               std::string &error);

// The resolved values as one JSON line, members in byte order, numbers as doubles. On failure
// payload is left as it was.
bool EncodePlayerSetupRequest(const std::map<std::string, StateValue> &values, std::string &payload,
                              std::string &error);

// The payload's length is checked before it is parsed; request is untouched on failure.
bool DecodePlayerSetupRequest(const std::string &payload, PlayerSetupRequest &request, std::string &error);

// Whether a document's action is a well-formed "player.setup.apply" declaration: a literal field,
// and a value that is the invocation input or a literal the field accepts.
bool ValidPlayerSetupAction(const Action &action);

} // namespace velmor::ui
