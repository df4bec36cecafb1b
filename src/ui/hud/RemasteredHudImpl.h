#pragma once

// The state of a remastered HUD, apart so tests and the fuzz target reach its steps.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/strings/Str.h"
#include "ui/hud/RemasteredHud.h"

class kaUserInterface;
namespace velmor::ui {
struct DocumentModel;
}

// 64-bit FNV-1a over the key with ASCII capitals lower-cased.
struct StateKeyHash {
	size_t operator()(const std::string &key) const;
};
struct StateKeyEqual {
	bool operator()(const std::string &a, const std::string &b) const;
};

struct kaRemasteredHud::Impl {
	// Events queued before the document joined; the oldest is dropped beyond this.
	static constexpr int MAX_PENDING_EVENTS = 32;
	// The most nodes a retained document holds: a readback never scans more items.
	static constexpr int MAX_READBACK_COUNT = 4096;
	// Readbacks run at every layout change: all of a document's together look up at most this many
	// nodes (four scans of the largest document), so a long list cannot stall each frame.
	static constexpr int MAX_READBACK_ITEMS = 4 * MAX_READBACK_COUNT;
	// Distinct event names profiled one by one; the rest are counted together.
	static constexpr int MAX_PROFILED_EVENTS = 256;
	static constexpr int AUDIO_SAMPLES = 40;

	struct ForwardValue {
		char type = 's'; // 'n' number, 'b' bool, 's' string
		bool known = false;
		bool icon = false;
		bool weaponImage = false;
		std::string raw;
		std::string converted;
	};
	struct Readback {
		std::string stateKey;
		std::string node;
		std::string kind;
		std::string prefix;
		int count = 0;
	};
	struct AudioSource {
		std::vector<std::string> names;
		bool initialised = false;
		bool declared = false;
		bool silent = false;
	};
	struct EventTime {
		int count = 0;
		double ms = 0.0;
	};

	kaStr document;
	kaUserInterface *ui = nullptr;
	std::unordered_map<std::string, ForwardValue, StateKeyHash, StateKeyEqual> values;
	std::string ammoKey;
	int ammoClip = -1;
	int ammoTotal = -1;
	bool ammoClipMode = false;
	bool failed = false;
	bool warned = false;
	bool joined = false;
	bool multiplayer = false;
	AudioSource audio[3];
	int drawFailures = 0;
	std::deque<std::string> pendingEvents;
	std::vector<std::pair<std::string, std::string>> joinEvents;
	std::vector<Readback> readbacks;
	std::map<std::string, float> readbackValues;
	double forwardMs = 0.0;
	double eventMs = 0.0;
	double stateMs = 0.0;
	double drawMs = 0.0;
	double unseenMs = 0.0;
	double prepareMs = 0.0;
	double readbackMs = 0.0;
	int forwardCount = 0;
	int eventCount = 0;
	int frameCount = 0;
	std::map<std::string, EventTime> eventProfile;
	bool readbackCountWarned = false;
	bool readbackItemsWarned = false;

	bool Load(const char *source);
	bool ReadTypes(const velmor::ui::DocumentModel &model);
	void Forward(const char *key, const char *value);
	static std::string IconName(const char *value);
	void PublishAudio(const kaUserInterfaceLocal &state, int index, const char *emitterKey, const char *channelKey,
		const char *peakPrefix);
	bool Fail(const char *reason);
	void Report();

	void Release();
	void RunReadbacks();
	void ProfileEvent(const char *name, double ms);
};

// The time the multiplayer document last drew, in frame milliseconds.
int &RemasteredHud_ChatPresentedTime();
