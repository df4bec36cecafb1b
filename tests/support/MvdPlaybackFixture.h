/*
 * Tests assemble a demo with DemoBuilder, whose Record method frames and checksums the payloads
 * made by the free functions, then store its bytes with Put, start it with Play and step it with
 * Frame. Frame moves the shared clockMS and runs one playback frame, so time passes only when a
 * test or a map-change sleep moves it. The calls that reach the game land in PlaybackGame's
 * counters and vectors, and its accept flags, set beforehand, decide the answers. SetUp points
 * engine globals at members of the fixture, so TearDown has to put them back before those members
 * are destroyed.
 */
#pragma once

// Multi-view demo playback in process: a demo written byte by byte, a fake game module that records
// every playback call, an injected clock and the session services a map load reaches.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "engine/net/server/AsyncServer.h"
#include "engine/net/usercmd/UsercmdGen.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/hash/CRC32.h"
#include "lib/text/CmdArgs.h"
#include "renderer/world/RenderWorld.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/FakeRenderWorld.h"
#include "support/MvdPlayTestAccess.h"
#include "support/RecordingGame.h"
#include "support/UsercmdGenStub.h"

namespace mvdtest {

using Bytes = std::vector<unsigned char>;

// Low byte first, whatever the host's byte order: 0x1234 becomes 34 12. Bits above the sixteenth
// are dropped.
inline void AddU16(Bytes &b, uint32_t v) {
	b.push_back(v & 0xFF);
	b.push_back((v >> 8) & 0xFF);
}
// Signed arguments wrap on conversion, so -1 is written as four FF bytes.
inline void AddU32(Bytes &b, uint32_t v) {
	for (int i = 0; i < 4; i++) {
		b.push_back((v >> (8 * i)) & 0xFF);
	}
}
inline void AddBytes(Bytes &b, const Bytes &more) {
	b.insert(b.end(), more.begin(), more.end());
}
// A pair count, then each key and value ended by a zero byte; an empty dictionary is just four
// zero bytes. Keys and values must not contain a zero themselves.
inline void AddDict(Bytes &b, const std::vector<std::pair<std::string, std::string>> &pairs) {
	AddU32(b, static_cast<uint32_t>(pairs.size()));
	for (const auto &kv : pairs) {
		b.insert(b.end(), kv.first.begin(), kv.first.end());
		b.push_back(0);
		b.insert(b.end(), kv.second.begin(), kv.second.end());
		b.push_back(0);
	}
}

// The payloads the readers accept, at their smallest.
inline Bytes MapStatePayload(const std::vector<std::pair<std::string, std::string>> &synced = {}) {
	Bytes b;
	// Equal to the number of dictionaries the loop below writes; the two have to change together.
	AddU32(b, 32);
	AddDict(b, {{"si_map", "arena"}, {"si_name", "demo server"}});
	AddDict(b, synced);
	for (int i = 0; i < 32; i++) {
		AddDict(b, i == 0 ? std::vector<std::pair<std::string, std::string>>{{"ui_name", "Rook"}}
		                  : std::vector<std::pair<std::string, std::string>>{});
	}
	return b;
}
// 34 bytes in all: the zero count, a length and its 6 bytes, then a length and its 16 zero bytes.
inline Bytes NetworkStatePayload() {
	Bytes b;
	AddU32(b, 0); // no players
	const Bytes start = {1, 2, 3, 4, 32, 0};
	AddU32(b, static_cast<uint32_t>(start.size()));
	AddBytes(b, start);
	AddU32(b, 16);
	b.resize(b.size() + 16, 0);
	return b;
}
inline Bytes SnapshotPayload(int frame, int time, int sequence) {
	Bytes b;
	AddU32(b, frame);
	AddU32(b, time);
	AddU32(b, sequence);
	AddU32(b, 0x11223344);
	AddU16(b, 0); // no queued messages
	for (int i = 0; i < 6; i++) {
		b.push_back(static_cast<unsigned char>(i));
	}
	return b;
}
// Version 1: frame, time, route, client, message; version 2 adds the instance byte.
inline Bytes ReliablePayload(int version, int frame, int time, int route, int client, int instance,
                             const Bytes &message) {
	Bytes b;
	AddU32(b, frame);
	AddU32(b, time);
	b.push_back(static_cast<unsigned char>(route));
	// Going through int8_t stores -1 as the byte FF.
	b.push_back(static_cast<unsigned char>(static_cast<int8_t>(client)));
	if (version == 2) {
		b.push_back(static_cast<unsigned char>(static_cast<int8_t>(instance)));
	}
	// The message has no length of its own: it is whatever follows the 10 bytes of version 1 or
	// the 11 of version 2.
	AddBytes(b, message);
	return b;
}
inline Bytes MarkerBody(int time, int kind, const std::string &text, int client = -1) {
	Bytes b;
	AddU32(b, time);
	AddU16(b, kind);
	b.push_back(static_cast<unsigned char>(static_cast<int8_t>(client)));
	b.push_back(0xFF);
	AddU32(b, 0);
	AddU32(b, 0);
	// The length takes 16 bits and the text gets no terminator, so the text must be shorter than
	// 65536 bytes.
	AddU16(b, static_cast<uint32_t>(text.size()));
	b.insert(b.end(), text.begin(), text.end());
	return b;
}
// A marker record: its frame, then the body (whose first word is its time).
inline Bytes MarkerPayload(int frame, int time, int kind, const std::string &text) {
	Bytes b;
	AddU32(b, frame);
	AddBytes(b, MarkerBody(time, kind, text));
	return b;
}
inline Bytes BaselinePayload(int sequence) {
	Bytes b;
	AddU32(b, 1);
	AddU32(b, sequence);
	b.push_back(0);
	AddU32(b, 0);
	b.resize(b.size() + 512, 'b');
	return b;
}
// The map state comes from the caller, so a keyframe can differ from the opening records; the
// other two blocks are the standard ones, the baseline carrying the keyframe's own sequence.
inline Bytes KeyframePayload(int frame, int time, int sequence, int reliables, int records, const Bytes &mapState) {
	Bytes b;
	AddU32(b, frame);
	AddU32(b, time);
	AddU32(b, sequence);
	AddU32(b, reliables);
	AddU32(b, records);
	for (const Bytes &block : {mapState, NetworkStatePayload(), BaselinePayload(sequence)}) {
		AddU32(b, static_cast<uint32_t>(block.size()));
		AddBytes(b, block);
	}
	return b;
}
inline Bytes EndPayload(int frame, int time, int snapshots, int reliables, int records) {
	Bytes b;
	for (int v : {frame, time, snapshots, reliables, records}) {
		AddU32(b, v);
	}
	return b;
}

// A demo file: a header, then records; it counts the records and snapshots it was given so the
// end record can be right (or wrong on purpose).
struct DemoBuilder {
	uint16_t formatMinor = 3;
	uint32_t features = 0x3F;
	uint16_t protocolMinor = 42;
	uint32_t schema = 0x00010000;
	uint32_t rate = 60;
	int32_t startFrame = 100;
	int32_t startTime = 1600;
	uint32_t checksum = 0;
	uint32_t indexOffset = 0;
	Bytes body;
	int records = 0;
	int snapshots = 0;
	int reliables = 0;
	int lastFrame = 0;
	int lastTime = 0;

	// File position of the next record, the header being 64 bytes. Read it before adding a record
	// to learn where that record will start.
	int Offset() const { return 64 + static_cast<int>(body.size()); }

	void Record(uint16_t type, uint16_t version, uint16_t flags, const Bytes &payload) {
		Bytes h;
		AddU32(h, MVD_RECORD_SYNC);
		AddU16(h, 24);
		AddU16(h, type);
		AddU16(h, version);
		AddU16(h, flags);
		AddU32(h, static_cast<uint32_t>(payload.size()));
		// An empty payload has checksum 0 by rule here, without asking the CRC function about an
		// empty vector's pointer.
		AddU32(h, payload.empty() ? 0 : CRC32_BlockChecksum(payload.data(), static_cast<int>(payload.size())));
		// Covers the 20 bytes written so far, so it has to come last; its own 4 bytes bring the
		// header to the 24 stated in its second field.
		AddU32(h, CRC32_BlockChecksum(h.data(), 20));
		AddBytes(body, h);
		AddBytes(body, payload);
		records++;
	}
	void Init(const std::vector<std::pair<std::string, std::string>> &synced = {}) {
		Record(MVD_RECORD_MAP_STATE, 1, 1, MapStatePayload(synced));
		Record(MVD_RECORD_NETWORK_STATE, 1, 1, NetworkStatePayload());
	}
	void Snapshot(int frame, int time) {
		// The counter is raised first, so sequences start at 1 and the last one equals the number
		// of snapshots.
		Record(MVD_RECORD_SNAPSHOT, 1, 1, SnapshotPayload(frame, time, ++snapshots));
		lastFrame = frame;
		lastTime = time;
	}
	void Reliable(int version, int frame, int time, int route, int client, int instance, const Bytes &message) {
		Record(MVD_RECORD_RELIABLE, static_cast<uint16_t>(version), 1,
		       ReliablePayload(version, frame, time, route, client, instance, message));
		reliables++;
		lastFrame = frame;
		lastTime = time;
	}
	void Marker(int frame, int time, int kind, const std::string &text) {
		// Unlike snapshots and reliables, a marker leaves lastFrame and lastTime alone; it only
		// raises the record count.
		Record(MVD_RECORD_MARKER, 1, 0, MarkerPayload(frame, time, kind, text));
	}
	// Snapshots every 50 ms (3 frames) from the start up to and including `until` ms after it.
	void Snapshots(int until) {
		// With the default start, until = 120 gives two snapshots: frame 103 at 1650 and frame 106
		// at 1700. Less than 50 gives none. startFrame and startTime must be set before this runs.
		for (int t = 50; t <= until; t += 50) {
			Snapshot(startFrame + t / 50 * 3, startTime + t);
		}
	}
	// The end record that matches everything so far; `recordSkew` makes its count wrong.
	void End(int recordSkew = 0) {
		// Taken before Record raises the counter, so the end record does not count itself: after
		// Init and four snapshots it says 6.
		const int before = records;
		Record(MVD_RECORD_END, 1, 1,
		       EndPayload(lastFrame, lastTime, snapshots, reliables, before + recordSkew));
	}
	// Built anew from the fields at each call, so a field changed after records were added still
	// gets a matching checksum. To get a bad one, damage the finished bytes.
	Bytes Header() const {
		Bytes h = {'V', 'L', 'Q', 'M', 'V', 'D', 0x1A, 0x0A};
		AddU32(h, 64);
		AddU16(h, 1);
		AddU16(h, formatMinor);
		AddU32(h, MVD_BYTE_ORDER_MARKER);
		AddU32(h, features);
		AddU32(h, MVD_STREAM_WORD);
		AddU16(h, 2);
		AddU16(h, protocolMinor);
		AddU32(h, schema);
		AddU32(h, rate);
		AddU32(h, startFrame);
		AddU32(h, startTime);
		AddU32(h, 50);
		AddU32(h, checksum);
		AddU32(h, indexOffset);
		// Covers the 60 bytes before it and completes the 64 that the size field and Offset use; a
		// new header field means changing all of these numbers.
		AddU32(h, CRC32_BlockChecksum(h.data(), 60));
		return h;
	}
	std::string Bytes_() const {
		Bytes all = Header();
		AddBytes(all, body);
		return std::string(all.begin(), all.end());
	}
};

// A game module that answers the playback calls and records them.
class PlaybackGame : public RecordingGame {
public:
	// 42 is DemoBuilder's default protocolMinor, so a demo is refused either by clearing the flag
	// or by changing that field.
	bool AcceptsMVDProtocol(int, int minor) override { return acceptProtocol && minor == 42; }
	bool AcceptsMVDSchema(int major, int) override { return major == 1; }
	void SetMultiViewDemoMode(int a, int b, int c) override {
		// The three numbers are joined without separators: 1, 0, 0 is recorded as "mode 100".
		calls.push_back("mode " + std::to_string(a) + std::to_string(b) + std::to_string(c));
	}
	const kaDict *ApplyUserInfo(int slot, const kaDict &info, bool) override {
		userInfoCalls++;
		lastUserInfoSlot = slot;
		{
			const kaKeyValue *kv = info.FindKey("ui_name");
			// Copied into a string of its own, and emptied when the key is missing, so a name from
			// an earlier call cannot linger.
			lastUserName = kv != nullptr ? kv->Value().c_str() : "";
		}
		return nullptr;
	}
	void ReadMVDNetworkState(int time, kaFile *f, int) override {
		calls.push_back("network " + std::to_string(time));
		// A test sets leaveNetworkBytes to make the game stop short: with 16 bytes in the file and
		// 2 to leave, 14 are read. When nothing remains to take, the read is skipped.
		const int take = f->Length() - leaveNetworkBytes;
		std::vector<char> sink(static_cast<size_t>(take > 0 ? take : 1));
		if (take > 0) {
			f->Read(sink.data(), take);
		}
	}
	bool ReadMVDSnapshot(int sequence, int, int time, const kaBitMsg &, bool) override {
		snapshots.push_back(sequence);
		snapshotTimes.push_back(time);
		return true;
	}
	bool ReadMVDBaseline(int sequence, kaFile *f) override {
		calls.push_back("baseline " + std::to_string(sequence));
		// The extra byte keeps the buffer non-empty when the file has no bytes.
		std::vector<char> sink(static_cast<size_t>(f->Length()) + 1);
		f->Read(sink.data(), f->Length());
		return true;
	}
	void ClientProcessReliableMessage(int, const kaBitMsg &msg) override {
		reliableMessages.emplace_back(msg.GetReadData(), msg.GetReadData() + msg.GetSize());
	}
	void ClientFrameStart() override { frameStarts++; }
	void ClientFrameEnd() override { frameEnds++; }
	gameTicResult_t ClientPrediction(int, const usercmd_t *cmds, bool, bool) override {
		// Entry 32 lies just past client slots 0 to 31, so the caller's array needs at least 33
		// commands.
		predictedFrames.push_back(cmds[32].gameFrame);
		return {};
	}
	int GetMVDFollowClient() override { return follow; }
	bool SetMVDFollowClient(int slot) override {
		// Recorded before the decision, so refused requests show up too. A negative slot is
		// accepted even when acceptFollow is off.
		followRequests.push_back(slot);
		if (!acceptFollow && slot >= 0) {
			return false;
		}
		follow = slot;
		return true;
	}

	bool acceptProtocol = true;
	bool acceptFollow = true;
	int leaveNetworkBytes = 0;
	int follow = -1;
	int userInfoCalls = 0;
	int lastUserInfoSlot = -1;
	std::string lastUserName;
	int frameStarts = 0;
	int frameEnds = 0;
	std::vector<std::string> calls;
	std::vector<int> snapshots;
	std::vector<int> snapshotTimes;
	std::vector<int> predictedFrames;
	std::vector<int> followRequests;
	std::vector<Bytes> reliableMessages;
};

class ScriptedUsercmds : public kaUsercmdGenStub {
public:
	usercmd_t GetDirectUsercmd() override {
		fetched++;
		// The same command is returned at every fetch until the test changes next.
		return next;
	}
	usercmd_t next{};
	int fetched = 0;
};

using NullWorld = FakeRenderWorld;

inline int clockMS = 5000;
inline int Clock() {
	return clockMS;
}

// Installs the fakes, the clock and the session pieces a map load needs; puts everything back.
class MvdPlaybackTest : public LibTest {
protected:
	using Access = MultiViewDemoPlayTestAccess;

	// As a member it exists before SetUp and until after TearDown, both of which set cvars.
	ScopedConsoleSystems console;

	void SetUp() override {
		kaCVar::RegisterStaticVars();
		// Must precede the assignments below, or the fakes themselves would be saved as the
		// originals.
		saved = {fileSystem, kaLib::fileSystem, usercmdGen};
		fileSystem = &fs;
		kaLib::fileSystem = &fs;
		usercmdGen = &usercmds;
		clockMS = 5000;
		savedClock = kaAsyncServer::milliseconds;
		kaAsyncServer::milliseconds = Clock;
		// The sleep function moves the clock instead of blocking: sleeping 100 takes it from 5000
		// to 5100. A real sleep would leave Clock standing still, and a loop waiting on it would
		// not end.
		Session_OverrideMapChangeClock(Clock, [](int msec) { clockMS += msec; });
		sessLocal.Clear();
		// Assigned after Clear, so the fake world stays in place whatever Clear resets.
		sessLocal.gameRenderWorld = &world;
		cvarSystem->SetCVarBool("com_skipLoadingContinue", true);
		cvarSystem->SetCVarInteger("ui_retained", 0);
		cvarSystem->SetCVarString("com_activeGameModule", "game_mp");
		cvarSystem->SetCVarBool("mvd_enforceContent", false);
		cvarSystem->SetCVarInteger("mvd_seekBudgetMS", 12);
		cvarSystem->SetCVarBool("mvd_useKeyframes", true);
		cvarSystem->SetCVarInteger("mvd_markerLeadMS", 2000);
		Com_SetDedicatedServer(true);
	}
	void TearDown() override {
		// The demo object is static and outlives the fixture, so it is stopped and cleared first,
		// while the fake files, clock and world it may still use are installed.
		demo.StopPlayback("test ended");
		demo.Clear();
		sessLocal.Clear();
		Com_SetDedicatedServer(false);
		Session_OverrideMapChangeClock(nullptr, nullptr);
		kaAsyncServer::milliseconds = savedClock;
		// These go back to fixed values, not saved ones; mvd_scale and mvd_paused are included
		// because a test may change them although SetUp does not.
		cvarSystem->SetCVarBool("mvd_enforceContent", true);
		cvarSystem->SetCVarString("com_activeGameModule", "");
		cvarSystem->SetCVarFloat("mvd_scale", 1.0f);
		cvarSystem->SetCVarBool("mvd_paused", false);
		fileSystem = saved.fs;
		kaLib::fileSystem = saved.libFs;
		usercmdGen = saved.gen;
	}

	// Stores the bytes as they are now; records added to the builder later do not reach the file.
	void Put(const std::string &name, const DemoBuilder &b) { fs.AddFile(name.c_str(), b.Bytes_()); }

	bool Play(const std::string &name) {
		kaCmdArgs args;
		// Argument 0 is the command's own name, as on the console, which puts the demo's name at
		// 1.
		args.AppendArg("playMVD");
		args.AppendArg(name.c_str());
		return demo.StartPlayback(args);
	}
	// A frame after `ms` of real time.
	void Frame(int ms) {
		// The clock moves first, so this frame already sees the time as passed; Frame(0) runs one
		// with no time gone by.
		clockMS += ms;
		demo.RunPlaybackFrame();
	}
	// Milliseconds played since the demo's start: a play clock of 1850 in a demo starting at 1600
	// gives 250.
	double ClockAfterStart() { return Access::PlayClockMS(demo) - Access::Header(demo).startGameTime; }

	struct Saved {
		kaFileSystem *fs;
		kaFileSystem *libFs;
		kaUsercmdGen *gen;
	} saved{};
	kaAsyncServer::milliseconds_t savedClock = nullptr;
	FakeFileSystem fs;
	PlaybackGame gameModule;
	ScriptedUsercmds usercmds;
	NullWorld world;
	kaMultiViewDemo &demo = kaAsyncNetwork::multiViewDemo;
};

} // namespace mvdtest
