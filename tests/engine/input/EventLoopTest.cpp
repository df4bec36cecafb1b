// The event loop: recording and replaying a run through the journal (checked against an
// independent reader), the configuration-file journal, event and payload validation, the pushed
// ring with its disposition tags, and delivery inside native input sessions.

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/File.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/input/EventLoop.h"
#include "engine/common/Exception.h"
#include "engine/session/Session.h"
#include "lib/memory/Heap.h"
#include "lib/text/CmdArgs.h"
#include "support/ForwardingCmdSystem.h"
#include "support/LocalFileSystemTest.h"
#include "support/NullSession.h"
#include "support/ScriptedNativeInput.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

// Exercises the event loop from both ends: events enter through the platform queue, the pushed
// ring, a journal file or a scripted native driver, and leave through a recording session and a
// recording command system. Payload blocks come from the engine heap, and most checks turn on who
// owns a block after a call. The fixture swaps these recorders and a file system on a scratch
// folder into the engine's globals and restores them afterwards. A journal recorded by the loop is
// read back by a small Python reader, so that a mistake shared by writing and replaying would
// still show.
kaCVar evtest_secret("evtest_secret", "", CVAR_PRIVATE, "a password the journal must never hold");

// Payload helpers: blocks of the engine heap, as events carry them.
void *Block(const void *bytes, size_t length) {
	// Must be the engine's allocator, since FreePayload hands the block to Mem_Free. A block from
	// new or malloc would not match.
	void *p = Mem_Alloc(length);
	std::memcpy(p, bytes, length);
	return p;
}

sysEvent_s Event(sysEventType_t type, int value = 0, int value2 = 0) {
	sysEvent_s ev = {};
	ev.evType = type;
	ev.evValue = value;
	ev.evValue2 = value2;
	return ev;
}

sysEvent_s Console(const char *text) {
	sysEvent_s ev = Event(SE_CONSOLE);
	// The terminator is part of the length, so "x" has length 2. Validation refuses console text
	// whose last counted byte is not zero.
	ev.evPtrLength = static_cast<int>(strlen(text)) + 1;
	ev.evPtr = Block(text, static_cast<size_t>(ev.evPtrLength));
	return ev;
}

sysEvent_s KeyWithMetadata(int key, bool down, const std::string &meta) {
	sysEvent_s ev = Event(SE_KEY, key, down ? 1 : 0);
	ev.evPtrLength = static_cast<int>(meta.size());
	ev.evPtr = Block(meta.data(), meta.size());
	return ev;
}

// The explicit length is needed: without it the string would end at the first zero byte and the
// block would be shorter than the 8 bytes validation demands.
const std::string GOOD_META("TZK1\x05\x01\x00\x00", 8);

// Also called on events that carry no block, so a null pointer is passed to Mem_Free. Clearing
// both fields leaves the event consistent and keeps a second call from freeing the block twice.
void FreePayload(sysEvent_s &ev) {
	Mem_Free(ev.evPtr);
	ev.evPtr = nullptr;
	ev.evPtrLength = 0;
}

std::string Hex(const void *bytes, int length) {
	static const char DIGITS[] = "0123456789abcdef";
	std::string out;
	for (int i = 0; i < length; i++) {
		// Read as unsigned so that bytes from 0x80 up give indexes inside DIGITS: 0x5a becomes
		// "5a". With length 0 the pointer is not touched, so events without a payload may pass
		// null.
		const unsigned char b = static_cast<const unsigned char *>(bytes)[i];
		out += DIGITS[b >> 4];
		out += DIGITS[b & 15];
	}
	return out;
}

// What the session was handed, one line per event.
class RecordingSession : public NullSession {
public:
	bool ProcessEvent(const sysEvent_s *ev) override {
		// The payload is turned into text during the call, because the block can be freed as soon
		// as the call returns. The line is added before the throw below, so an event whose
		// handling fails is still listed.
		seen.push_back(std::to_string(ev->evType) + " " + std::to_string(ev->evValue) + " " +
		               std::to_string(ev->evValue2) + " " + Hex(ev->evPtr, ev->evPtrLength));
		if (throwNext) {
			// Cleared before throwing, so one request makes exactly one event fail.
			throwNext = false;
			throw kaException("session failed");
		}
		return true;
	}
	std::vector<std::string> seen;
	bool throwNext = false;
};

// Forwards to the real command system and logs the text queued into its buffer.
class RecordingCmdSystem : public ForwardingCmdSystem {
public:
	explicit RecordingCmdSystem(kaCmdSystem *real) : ForwardingCmdSystem(real) {}
	void BufferCommandText(cmdExecution_t exec, const char *text) override {
		// Each entry is the execution mode's number, a colon and the text, such as "2:evtest
		// gamma". It is logged before forwarding, so it is there even if the real system throws.
		buffered.push_back(std::to_string(exec) + ":" + text);
		real->BufferCommandText(exec, text);
	}

	std::vector<std::string> buffered;
};

std::vector<std::string> executed; // arguments of every "evtest" command that ran

void EvTestCommand(const kaCmdArgs &args) {
	// Starting at argument 0 keeps the command's own name in the line, giving "evtest alpha beta".
	executed.push_back(args.Args(0, -1, false));
}

// A tag the platform accepts as current for the calling (bound) thread.
sysEventDispositionTag_t CurrentTag(uint64_t seed = 7) {
	sysEventDispositionTag_t tag = {};
	// The fill only makes the words distinct, so that comparing two tags byte by byte means
	// something. The epoch and queue token are written over it afterwards, which ties the tag to
	// the queue's state at this moment: a later token change makes it stale, so tests build the
	// tag just before using it.
	for (int i = 0; i < sysEventDispositionTag_t::NUM_WORDS; i++) {
		tag.words[i] = seed + static_cast<uint64_t>(i);
	}
	tag.words[0] = Sys_EventDispositionEpoch();
	tag.words[1] = Sys_EventQueueToken();
	tag.words[11] = 5;
	return tag;
}

// Gives each test a running engine loop around fakes: the session and command system record what
// they are given, and the file system works on a scratch folder. eventLoop and com_journal are
// shared by the whole process, so both are put back to rest around every test.
class EventLoopTest : public LocalFileSystemTest {
protected:
	EventLoopTest() : LocalFileSystemTest("eventloop") {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		save = MountSaveRoot();
		kaFileSystemLocal::fs_basepath.SetString(save.c_str());
		savedFileSystem = fileSystem;
		savedLibFileSystem = kaLib::fileSystem;
		// The engine and the library each hold their own file system pointer. Both must be
		// switched, or part of the code would go on using the previous one.
		fileSystem = &fsl;
		kaLib::fileSystem = &fsl;
		savedSession = session;
		session = &fakeSession;
		// The real system is stored before the global is replaced. In the other order the recorder
		// would forward to itself without end.
		recorder.real = cmdSystem;
		cmdSystem = &recorder;
		cmdSystem->AddCommand("evtest", EvTestCommand, 0, "logs its arguments");
		executed.clear();
		// Events left in the platform queue by an earlier test would otherwise be the first ones
		// read here.
		Sys_ClearEvents();
		kaEventLoop::com_journal.SetInteger(0);
	}

	void TearDown() override {
		// The loop shuts down while its file system is still installed, since it may hold open
		// journal files.
		eventLoop->Shutdown();
		Sys_ClearEvents();
		kaEventLoop::com_journal.SetInteger(0);
		cmdSystem = recorder.real;
		session = savedSession;
		fileSystem = savedFileSystem;
		kaLib::fileSystem = savedLibFileSystem;
		fsl.ClearSearchChain();
	}

	std::string GamePath(const char *name) const { return save + "/base/" + name; }

	void WriteGameFile(const char *name, const std::string &bytes) { WriteFile(GamePath(name), bytes); }

	// Starts the loop replaying the given journal, with an empty configuration journal.
	void StartPlayback(const std::string &journal, const std::string &data = "") {
		WriteGameFile("journal.dat", journal);
		// Written even when empty: if either journal file cannot be opened, Init turns journaling
		// off and the loop would read real events.
		WriteGameFile("journaldata.dat", data);
		kaEventLoop::com_journal.SetInteger(2);
		eventLoop->Init();
		ASSERT_EQ(eventLoop->JournalLevel(), 2);
	}

	// The fatal message the next GetEvent ends with, or "" when it returns.
	std::string FatalOfGetEvent() {
		try {
			sysEvent_s ev = eventLoop->GetEvent();
			FreePayload(ev);
		} catch (const kaFatalErrorForTest &e) {
			return e.message;
		}
		return "";
	}

	std::string save;
	kaFileSystem *savedFileSystem = nullptr;
	kaFileSystem *savedLibFileSystem = nullptr;
	kaSession *savedSession = nullptr;
	RecordingSession fakeSession;
	RecordingCmdSystem recorder{nullptr};
};

// The validators and the scope guard need only an event, so these tests do without the fixture's
// file system and session.
class EventLoopValidation : public LibTest {};

// A little-endian journal record.
std::string Record(int type, int value, int value2, int length, const std::string &payload = "") {
	// A header is 24 bytes: four 4-byte numbers, then 8 bytes for the pointer, left at zero. The
	// length field is written as given and not taken from the payload, which is what allows
	// damaged records to be built.
	std::string r(24, '\0');
	const int fields[4] = {type, value, value2, length};
	for (int f = 0; f < 4; f++) {
		for (int b = 0; b < 4; b++) {
			// Low byte first, with the number made unsigned so that shifting a negative value is
			// well defined: 258 gives 02 01 00 00 and -1 gives four ff bytes.
			r[static_cast<size_t>(f * 4 + b)] = static_cast<char>((static_cast<unsigned>(fields[f]) >> (8 * b)) & 0xFF);
		}
	}
	return r + payload;
}

std::string LittleInt(int v) {
	// Reuses the first field of a record, as a length in the configuration journal is written in
	// the same byte order.
	return Record(v, 0, 0, 0).substr(0, 4);
}

// Reads a journal with nothing but the format: one line per record, and a check that the pointer
// field is zero.
const char *const JOURNAL_READER = R"(import struct, sys
d = open(sys.argv[1], 'rb').read()
o = 0
while o < len(d):
    t, v, v2, n, p = struct.unpack_from('<iiiiQ', d, o)
    o += 24
    payload = d[o:o + n]
    o += n
    print(t, v, v2, n, payload.hex(), 'ptr-zero' if p == 0 else 'ptr-set')
)";

} // namespace

// A scripted run recorded with com_journal 1 is what an independent reader finds in the file, keeps
// the private console line out of it while still running it, and replays with com_journal 2 to the
// same dispatch, configuration file included, even though the file on disk changed.
TEST_F(EventLoopTest, RecordedRunReplaysRecordForRecord) {
	WriteGameFile("autoexec.cfg", "evtest from_config\n");

	kaEventLoop::com_journal.SetInteger(1);
	// The level is read during Init, which opens the files, so the cvar has to be set before it.
	eventLoop->Init();
	ASSERT_EQ(eventLoop->JournalLevel(), 1);
	EXPECT_NE(Common().Output().find("Journaling events\n"), std::string::npos);
	ASSERT_NE(eventLoop->JournalDataFile(), nullptr);

	// Frame 1: every kind of event.
	auto queue = [](sysEvent_s ev) { Sys_QueEvent(ev.evType, ev.evValue, ev.evValue2, ev.evPtrLength, ev.evPtr); };
	queue(Event(SE_KEY, 65, 1));
	queue(KeyWithMetadata(66, true, GOOD_META));
	queue(Event(SE_CHAR, 'x'));
	queue(Event(SE_MOUSE, 3, -4));
	queue(Event(SE_JOYSTICK, 2, -100));
	queue(Console("evtest alpha beta"));
	queue(Console("set evtest_secret hunter2"));
	queue(Event(SE_KEY, 65, 0));
	eventLoop->RunEventLoop(true);

	// Between frames a configuration file is read; it goes into the configuration journal.
	void *config = nullptr;
	// 19 is the 18 visible characters and the newline. The read must go through the engine's file
	// system, since that is where the text is copied into the journal.
	ASSERT_EQ(fsl.ReadFile("autoexec.cfg", &config, nullptr), 19);
	EXPECT_STREQ(static_cast<const char *>(config), "evtest from_config\n");
	fsl.FreeFile(config);

	// Frame 2.
	queue(Console("evtest gamma"));
	eventLoop->RunEventLoop(true);
	// Closes the journal files, so that everything is on disk before the Python reader opens them.
	eventLoop->Shutdown();

	EXPECT_STREQ(evtest_secret.GetString(), "hunter2");
	// Copies, because the recorders are emptied before the playback that is compared with them.
	const std::vector<std::string> recordedSession = fakeSession.seen;
	const std::vector<std::string> recordedCommands = executed;
	const std::vector<std::string> recordedBuffer = recorder.buffered;
	EXPECT_EQ(recordedCommands, (std::vector<std::string>{"evtest alpha beta", "evtest gamma"}));
	EXPECT_EQ(recordedSession, (std::vector<std::string>{"1 65 1 ", "1 66 1 " + Hex(GOOD_META.data(), 8), "2 120 0 ",
	                                                     "3 3 -4 ", "4 2 -100 ", "1 65 0 "}));

	const std::string secretLine = "set evtest_secret hunter2";
	// "evtest alpha beta" has 17 characters and is stored as 18 with its zero. The private line
	// keeps its place as a one-byte empty text, so the number and order of records do not change.
	// Each frame ends with an empty event, which is how playback knows where to stop.
	EXPECT_EQ(PythonLines(JOURNAL_READER, {GamePath("journal.dat")}),
	          (std::vector<std::string>{
				  "1 65 1 0  ptr-zero",
				  "1 66 1 8 " + Hex(GOOD_META.data(), 8) + " ptr-zero",
				  "2 120 0 0  ptr-zero",
				  "3 3 -4 0  ptr-zero",
				  "4 2 -100 0  ptr-zero",
				  "5 0 0 18 " + Hex("evtest alpha beta", 18) + " ptr-zero",
				  "5 0 0 1 00 ptr-zero",
				  "1 65 0 0  ptr-zero",
				  "0 0 0 0  ptr-zero",
				  "5 0 0 13 " + Hex("evtest gamma", 13) + " ptr-zero",
				  "0 0 0 0  ptr-zero",
			  }));
	// The configuration journal holds a 4-byte length and then the bytes, 4 + 19 = 23 in total.
	EXPECT_EQ(PythonLines("import sys, struct\nd = open(sys.argv[1], 'rb').read()\n"
	                      "n = struct.unpack_from('<i', d)[0]\nprint(n, len(d), d[4:4 + n].decode().strip())",
	                      {GamePath("journaldata.dat")}),
	          (std::vector<std::string>{"19 23 evtest from_config"}));

	// Playback: the platform queue and the disk are ignored.
	WriteGameFile("autoexec.cfg", "evtest changed_on_disk\n");
	// Emptied so that the check after playback can tell whether the journal brought the password
	// back.
	evtest_secret.SetString("");
	fakeSession.seen.clear();
	executed.clear();
	recorder.buffered.clear();
	Common().Clear();

	kaEventLoop::com_journal.SetInteger(2);
	eventLoop->Init();
	ASSERT_EQ(eventLoop->JournalLevel(), 2);
	EXPECT_NE(Common().Output().find("Replaying journaled events\n"), std::string::npos);
	// A real event that playback must pass over: it would add a line to the session's list and
	// break the comparison.
	Sys_QueEvent(SE_CHAR, 'z', 0, 0, nullptr);
	eventLoop->RunEventLoop(true);
	config = nullptr;
	// The read comes between the two frames, just as in the recording. Its length and text match
	// the journal, although the file on disk is now different.
	ASSERT_EQ(fsl.ReadFile("autoexec.cfg", &config, nullptr), 19);
	EXPECT_STREQ(static_cast<const char *>(config), "evtest from_config\n");
	fsl.FreeFile(config);
	eventLoop->RunEventLoop(true);

	EXPECT_EQ(fakeSession.seen, recordedSession);
	EXPECT_EQ(executed, recordedCommands);
	// The private line replays as empty text: the password was never stored.
	std::vector<std::string> expectedBuffer = recordedBuffer;
	// Only the entry with the text changes. The newline that follows a console line is queued as
	// an entry of its own, "2:\n", and stays as it was.
	for (std::string &line : expectedBuffer) {
		if (line == "2:" + secretLine) {
			line = "2:";
		}
	}
	EXPECT_EQ(recorder.buffered, expectedBuffer);
	EXPECT_STREQ(evtest_secret.GetString(), "");

	// The journal ends exactly at a record boundary: the next read is fatal.
	EXPECT_EQ(FatalOfGetEvent(), "Error reading journal event header");
}

// A configuration-journal record whose length is negative or beyond the data left is refused as
// a failed read, instead of returning -1 or allocating whatever the file claims.
TEST_F(EventLoopTest, ConfigJournalRecordLengthIsChecked) {
	struct Case {
		const char *name;
		std::string data;
		const char *fatal; // null: ReadFile returns expected and the text
		int expected;
		const char *text;
	};
	// The rows separate two kinds of failure. A complete length that cannot be met is fatal, such
	// as 10 with 3 bytes left, while a length cut short at 2 of its 4 bytes only returns -1. A
	// length of 0 is valid and gives an empty text in a real buffer.
	const Case cases[] = {
		{"negative", LittleInt(-1) + "abc", "Read from journalDataFile failed", 0, nullptr},
		{"beyond the end", LittleInt(10) + "abc", "Read from journalDataFile failed", 0, nullptr},
		{"huge", LittleInt(0x7FFFFFFF), "Read from journalDataFile failed", 0, nullptr},
		{"short count", std::string("\x03\x00", 2), nullptr, -1, nullptr},
		{"exact", LittleInt(3) + "abc", nullptr, 3, "abc"},
		{"empty record", LittleInt(0), nullptr, 0, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		StartPlayback("", c.data);
		void *buffer = nullptr;
		if (c.fatal != nullptr) {
			try {
				fsl.ReadFile("autoexec.cfg", &buffer, nullptr);
				ADD_FAILURE() << "no fatal error";
			} catch (const kaFatalErrorForTest &e) {
				EXPECT_EQ(e.message, c.fatal);
			}
			// A fatal read must not leave the caller with a buffer, since nobody would free it.
			EXPECT_EQ(buffer, nullptr);
		} else {
			EXPECT_EQ(fsl.ReadFile("autoexec.cfg", &buffer, nullptr), c.expected);
			if (c.text == nullptr) {
				EXPECT_EQ(buffer, nullptr);
			} else if (buffer != nullptr) {
				// The record stores no terminator, so the string comparison also shows that the
				// reader adds one.
				EXPECT_STREQ(static_cast<const char *>(buffer), c.text);
				fsl.FreeFile(buffer);
			} else {
				ADD_FAILURE() << "no buffer";
			}
		}
		// Ends the playback before the next round writes both journal files again.
		eventLoop->Shutdown();
	}
}

TEST_F(EventLoopTest, DamagedJournalIsFatal) {
	struct Case {
		const char *name;
		std::string journal;
		const char *fatal;
	};
	const std::string good = Record(2, 'a', 0, 0);
	// Length and type are judged from the header before the payload is read; 1048577 is one more
	// than 2 to the power of 20. Rules about content, such as the metadata's first bytes or the
	// closing zero, apply after the payload has been read, and a claim of 10 bytes with 3 present
	// fails in that read.
	const Case cases[] = {
		{"empty", "", "Error reading journal event header"},
		{"short header", good.substr(0, 10), "Error reading journal event header"},
		{"length too big", Record(5, 0, 0, 1048577), "Invalid journal event payload length"},
		{"negative length", Record(5, 0, 0, -1), "Invalid journal event payload length"},
		{"unknown type", Record(9, 0, 0, 0), "Invalid journal event type"},
		{"character with payload", Record(2, 0, 0, 1, "x"), "Unexpected journal event payload"},
		{"console without payload", Record(5, 0, 0, 0), "Missing journal event payload"},
		{"key metadata length", Record(1, 0, 1, 4, "TZK1"), "Unexpected journal key metadata length"},
		{"key metadata magic", Record(1, 0, 1, 8, std::string("TZK2\0\0\0\0", 8)), "Invalid journal key metadata"},
		{"unterminated console", Record(5, 0, 0, 3, "abc"), "Unterminated console event payload"},
		{"truncated payload", Record(5, 0, 0, 10, "abc"), "Error reading journal event payload"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		StartPlayback(c.journal);
		EXPECT_EQ(FatalOfGetEvent(), c.fatal);
		eventLoop->Shutdown();
	}

	// Records are read one after another; the pointer field is ignored.
	std::string withPointer = Record(5, 0, 0, 3, std::string("ok\0", 3));
	// Bytes 16 to 23 are the pointer field. A value from a file must not end up as an address, so
	// the event below has to carry a block of its own.
	for (int i = 16; i < 24; i++) {
		withPointer[static_cast<size_t>(i)] = '\x5a';
	}
	StartPlayback(good + withPointer);
	sysEvent_s ev = eventLoop->GetEvent();
	EXPECT_EQ(ev.evType, SE_CHAR);
	EXPECT_EQ(ev.evValue, 'a');
	ev = eventLoop->GetEvent();
	ASSERT_EQ(ev.evType, SE_CONSOLE);
	ASSERT_EQ(ev.evPtrLength, 3);
	EXPECT_STREQ(static_cast<const char *>(ev.evPtr), "ok");
	FreePayload(ev);
	EXPECT_EQ(FatalOfGetEvent(), "Error reading journal event header");
}

TEST_F(EventLoopTest, JournalFilesThatDoNotOpenSwitchJournalingOff) {
	WriteGameFile("journal.dat", ""); // no journaldata.dat
	kaEventLoop::com_journal.SetInteger(2);
	eventLoop->Init();
	EXPECT_EQ(eventLoop->JournalLevel(), 0);
	EXPECT_EQ(eventLoop->JournalDataFile(), nullptr);
	EXPECT_NE(Common().Output().find("Couldn't open journal files\n"), std::string::npos);
	// Real events flow again.
	Sys_QueEvent(SE_CHAR, 'q', 0, 0, nullptr);
	// With the level back at 0 the loop reads the platform queue, so the 'q' arrives at once.
	EXPECT_EQ(eventLoop->GetEvent().evValue, 'q');
}

TEST_F(EventLoopTest, InvalidRealEventOrMissingJournalIsFatal) {
	eventLoop->Init();
	// Real events are held to the same rules as journaled ones, even with journaling off: a
	// character may carry no block.
	Sys_QueEvent(SE_CHAR, 'a', 0, 4, Block("abcd", 4));
	EXPECT_EQ(FatalOfGetEvent(), "Unexpected journal event payload");
	Sys_QueEvent(SE_CONSOLE, 0, 0, 4, Block("abcd", 4));
	EXPECT_EQ(FatalOfGetEvent(), "Unterminated console event payload");

	// Recording switched on behind the loop's back has no file to write to.
	kaEventLoop::com_journal.SetInteger(1);
	Sys_QueEvent(SE_CHAR, 'a', 0, 0, nullptr);
	EXPECT_EQ(FatalOfGetEvent(), "Journal file is unavailable");
}

TEST_F(EventLoopValidation, HeaderAndPayloadRules) {
	struct Case {
		sysEventType_t type;
		int length;
		std::string payload; // empty with a positive length: no block at all
		const char *header;
		const char *payloadError;
	};
	const std::string meta = GOOD_META;
	// The two validators are independent, and a row may fail one and pass the other. The header
	// check looks at type and length; the payload check looks at the block and its content. Length
	// and pointer must agree: a positive length without a block, or a block with length 0, counts
	// as bad ownership. The row with length -1 and no block passes that test and is refused as
	// unterminated text.
	const Case cases[] = {
		{SE_NONE, 0, "", nullptr, nullptr},
		{SE_CHAR, 0, "", nullptr, nullptr},
		{SE_MOUSE, 1, "x", "Unexpected journal event payload", nullptr},
		{SE_JOYSTICK, 2, "xy", "Unexpected journal event payload", nullptr},
		{SE_KEY, 0, "", nullptr, nullptr},
		{SE_KEY, 8, meta, nullptr, nullptr},
		{SE_KEY, 4, "TZK1", "Unexpected journal key metadata length", "Invalid journal key metadata"},
		{SE_KEY, 8, std::string("TZK1\x08\x00\x00\x00", 8), nullptr, "Invalid journal key metadata"},
		{SE_KEY, 8, std::string("TZK1\x07\x02\x00\x00", 8), nullptr, "Invalid journal key metadata"},
		{SE_KEY, 8, std::string("TZK1\x00\x00\x01\x00", 8), nullptr, "Invalid journal key metadata"},
		{SE_KEY, 8, std::string("TZK1\x00\x00\x00\x01", 8), nullptr, "Invalid journal key metadata"},
		{SE_KEY, 8, std::string("tzk1\x00\x00\x00\x00", 8), nullptr, "Invalid journal key metadata"},
		{SE_CONSOLE, 0, "", "Missing journal event payload", "Unterminated console event payload"},
		{SE_CONSOLE, 3, std::string("ab\0", 3), nullptr, nullptr},
		{SE_CONSOLE, 3, "abc", nullptr, "Unterminated console event payload"},
		{SE_CONSOLE, 3, "", nullptr, "Invalid event payload ownership"},
		{SE_RETAINED_UI, 0, "", "Missing journal event payload", nullptr},
		{SE_RETAINED_UI, 2, "ab", nullptr, nullptr},
		{SE_CHAR, 0, "x", nullptr, "Invalid event payload ownership"},
		{SE_CONSOLE, 1048577, "", "Invalid journal event payload length", "Invalid event payload ownership"},
		{SE_CONSOLE, -1, "", "Invalid journal event payload length", "Unterminated console event payload"},
		{static_cast<sysEventType_t>(7), 0, "", "Invalid journal event type", nullptr},
		{static_cast<sysEventType_t>(-1), 0, "", "Invalid journal event type", nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length) + "/" + Hex(c.payload.data(), static_cast<int>(c.payload.size())));
		sysEvent_s ev = Event(c.type);
		ev.evPtrLength = c.length;
		// Points into the table's own string, not at an engine block, so this event must not be
		// passed to FreePayload.
		ev.evPtr = c.payload.empty() ? nullptr : const_cast<char *>(c.payload.data());
		const char *header = EventLoop_ValidateHeader(ev);
		const char *payload = EventLoop_ValidatePayload(ev);
		EXPECT_STREQ(header, c.header);
		EXPECT_STREQ(payload, c.payloadError);
	}
}

// The scope guard frees on leaving and wipes console text first.
TEST_F(EventLoopValidation, ScopedPayloadReleasesOnEveryExit) {
	sysEvent_s ev = Console("set secret 1");
	try {
		// The throw leaves the scope while the guard is active. The guard works on the event
		// itself, so the caller sees the pointer and length cleared and cannot free the block
		// again.
		kaScopedEventPayload guard(ev, true);
		throw 1;
	} catch (int) {
	}
	EXPECT_EQ(ev.evPtr, nullptr);
	EXPECT_EQ(ev.evPtrLength, 0);

	sysEvent_s kept = Console("x");
	{
		kaScopedEventPayload guard(kept, true);
		// Hands the block back: a disarmed guard leaves the event alone, and the test has to free
		// it.
		guard.Disarm();
	}
	EXPECT_NE(kept.evPtr, nullptr);
	FreePayload(kept);
}

TEST_F(EventLoopTest, PrivateConsoleLineTest) {
	const std::string unterminated = "abc";
	struct Case {
		sysEvent_s ev;
		bool isPrivate;
	};
	sysEvent_s secret = Console("set evtest_secret 1");
	sysEvent_s plain = Console("evtest hello");
	sysEvent_s raw = Event(SE_CONSOLE);
	raw.evPtrLength = 3;
	raw.evPtr = const_cast<char *>(unterminated.data());
	sysEvent_s key = Event(SE_KEY, 1, 1);
	// Text without a terminator counts as private, because it cannot be read as a line and must
	// then stay out of the journal. A key event is not a console line, so the answer is false. raw
	// borrows its bytes from a string, which is why only the other two are freed at the end.
	const Case cases[] = {{secret, true}, {plain, false}, {raw, true}, {key, false}};
	for (const Case &c : cases) {
		EXPECT_EQ(EventLoop_IsPrivateConsoleEvent(c.ev), c.isPrivate);
	}
	FreePayload(secret);
	FreePayload(plain);
}

TEST_F(EventLoopTest, PushedRingOverflowWarnsOncePerRun) {
	eventLoop->Init();
	auto warnings = [&]() {
		int n = 0;
		for (const std::string &p : Common().prints) {
			n += p == "WARNING: Com_PushEvent overflow\n";
		}
		return n;
	};
	// The ring holds 64 events, so these fill it without dropping any.
	for (int i = 0; i < 64; i++) {
		sysEvent_s ev = Event(SE_CHAR, i);
		eventLoop->PushEvent(&ev);
	}
	EXPECT_EQ(warnings(), 0);
	const uint64_t token = Sys_EventQueueToken();

	// The caller's record is left as it was; the ring owns the block.
	sysEvent_s line = Console("evtest dropped");
	const sysEvent_s copy = line;
	eventLoop->PushEvent(&line); // 65th: drops value 0
	EXPECT_EQ(line.evPtr, copy.evPtr);
	EXPECT_EQ(line.evPtrLength, copy.evPtrLength);
	EXPECT_EQ(warnings(), 1);
	// Dropping the oldest event changes the queue token, so tags made before it no longer match
	// the queue.
	EXPECT_NE(Sys_EventQueueToken(), token);
	sysEvent_s ev = Event(SE_CHAR, 100);
	eventLoop->PushEvent(&ev); // 66th: drops value 1, no second warning
	EXPECT_EQ(warnings(), 1);

	// Values 0 and 1 were dropped, so 2 is now the oldest. Taking it leaves 63 entries and room
	// for one push without a drop.
	EXPECT_EQ(eventLoop->GetEvent().evValue, 2);
	ev = Event(SE_CHAR, 101);
	eventLoop->PushEvent(&ev); // into a ring that was not full: re-arms
	ev = Event(SE_CHAR, 102);
	eventLoop->PushEvent(&ev); // full again: drops 3, warns again
	EXPECT_EQ(warnings(), 2);

	std::vector<int> order;
	for (;;) {
		sysEvent_s out = eventLoop->GetEvent();
		if (out.evType == SE_NONE) {
			break;
		}
		// The console line has no number of its own, so -1 marks its place in the order.
		order.push_back(out.evType == SE_CONSOLE ? -1 : out.evValue);
		// Frees the console line's block; the other events carry none.
		FreePayload(out);
	}
	std::vector<int> expected;
	// What is left is 4 to 63, which is 60 values, followed by the console line, 100, 101 and 102:
	// again 64 entries. Value 2 was taken, and 0, 1 and 3 were dropped.
	for (int i = 4; i < 64; i++) {
		expected.push_back(i);
	}
	for (int v : {-1, 100, 101, 102}) {
		expected.push_back(v);
	}
	EXPECT_EQ(order, expected);
}

// A tagged entry at the head belongs to the native driver: GetEvent leaves it and makes tags stale;
// a stale tag cannot take it, a retirement permit can.
TEST_F(EventLoopTest, TaggedHeadAndRetirement) {
	eventLoop->Init();
	sysEvent_s ev = Console("evtest tagged");
	// Remembered so that later checks can show that the same block travels through the ring and is
	// not copied.
	void *block = ev.evPtr;
	sysEventDispositionTag_t tag = CurrentTag();
	const sysEventDispositionTag_t original = tag;
	// A successful push moves the event and its tag into the ring. The caller's event becomes
	// empty and its tag zero, so the block has one owner.
	ASSERT_TRUE(eventLoop->PushEventWithDisposition(ev, tag));
	EXPECT_EQ(ev.evPtr, nullptr);
	EXPECT_EQ(ev.evType, SE_NONE);
	EXPECT_TRUE(Sys_EventDispositionTagIsZero(tag));

	sysEventDispositionTag_t peeked = {};
	// These calls answer 0 for success, 1 when the ring is empty and the platform queue should be
	// asked, and 2 for a refusal. Peeking leaves the entry in place.
	EXPECT_EQ(eventLoop->PeekEventDispositionTag(peeked), 0);
	EXPECT_EQ(std::memcmp(&peeked, &original, sizeof(peeked)), 0);

	const uint64_t token = Sys_EventQueueToken();
	// The entry is still in the ring, yet the caller sees an empty event: ordinary reading must
	// not take it or step past it.
	EXPECT_EQ(eventLoop->GetEvent().evType, SE_NONE);
	EXPECT_NE(Sys_EventQueueToken(), token);

	sysEvent_s out = {};
	sysEventDispositionTag_t outTag = {};
	EXPECT_EQ(eventLoop->TakeEventWithDisposition(out, outTag), 2); // stale now
	EXPECT_EQ(out.evPtr, nullptr);

	velmor::NativeInputHead head = {};
	ASSERT_EQ(eventLoop->PeekEventForRetirement(head), 0);
	EXPECT_EQ(head.source, 1u);
	EXPECT_NE(head.sequence, 0u);
	EXPECT_EQ(head.type, SE_CONSOLE);
	EXPECT_EQ(head.payload, block);
	// "evtest tagged" has 13 characters, and the terminator is counted.
	EXPECT_EQ(head.payloadLength, 14);
	EXPECT_EQ(head.reserved, nullptr);
	EXPECT_EQ(std::memcmp(head.tag, original.words, sizeof(head.tag)), 0);

	// The permit repeats the route's owner and state, and the source, sequence and slot reported
	// by the peek. Only the sequence is wrong at first, so the refusal can be put down to it. The
	// entry survives the refusal, and the second attempt takes it.
	velmor::NativeInputRoute route;
	route.owner = std::this_thread::get_id();
	route.state = 3;
	velmor::NativeInputCancellationPermit permit;
	permit.owner = route.owner;
	permit.routeState = 3;
	permit.source = 1;
	permit.sequence = head.sequence + 1; // names another event
	permit.slot = head.slot;
	EXPECT_EQ(eventLoop->TakeEventForRetirement(route, permit, out, outTag), 2);
	permit.sequence = head.sequence;
	ASSERT_EQ(eventLoop->TakeEventForRetirement(route, permit, out, outTag), 0);
	EXPECT_EQ(out.evPtr, block);
	EXPECT_EQ(std::memcmp(&outTag, &original, sizeof(outTag)), 0);
	FreePayload(out);

	// The ring is empty: the platform queue answers.
	EXPECT_EQ(eventLoop->PeekEventForRetirement(head), 1);
	EXPECT_EQ(eventLoop->GetEvent().evType, SE_NONE);
}

TEST_F(EventLoopTest, TakeWithDispositionMovesEntriesOut) {
	eventLoop->Init();
	sysEvent_s plain = Event(SE_CHAR, 'u');
	eventLoop->PushEvent(&plain);
	sysEvent_s tagged = KeyWithMetadata(5, true, GOOD_META);
	sysEventDispositionTag_t tag = CurrentTag();
	const sysEventDispositionTag_t original = tag;
	ASSERT_TRUE(eventLoop->PushEventWithDisposition(tagged, tag));

	// An untagged entry is not offered for retirement, but taken with an all-zero tag.
	velmor::NativeInputHead head = {};
	// Here 2 means that the head cannot be retired, not that the ring is empty.
	EXPECT_EQ(eventLoop->PeekEventForRetirement(head), 2);
	sysEvent_s out = {};
	// Starts as a tag that is not zero, so the check below shows that the call really overwrote
	// it.
	sysEventDispositionTag_t outTag = CurrentTag();
	ASSERT_EQ(eventLoop->TakeEventWithDisposition(out, outTag), 0);
	EXPECT_EQ(out.evValue, 'u');
	EXPECT_TRUE(Sys_EventDispositionTagIsZero(outTag));

	ASSERT_EQ(eventLoop->TakeEventWithDisposition(out, outTag), 0);
	EXPECT_EQ(out.evType, SE_KEY);
	EXPECT_EQ(out.evPtrLength, 8);
	EXPECT_EQ(std::memcmp(&outTag, &original, sizeof(outTag)), 0);
	FreePayload(out);
	EXPECT_EQ(eventLoop->TakeEventWithDisposition(out, outTag), 1); // platform queue empty

	// Another thread is refused.
	int offThread[3] = {};
	// The results start at 0, which would mean success, so each 2 must have come from a call. The
	// join makes the array ready to read on this thread.
	std::thread([&]() {
		sysEventDispositionTag_t t = {};
		sysEvent_s e = {};
		velmor::NativeInputHead h = {};
		offThread[0] = eventLoop->PeekEventDispositionTag(t);
		offThread[1] = eventLoop->TakeEventWithDisposition(e, t);
		offThread[2] = eventLoop->PeekEventForRetirement(h);
	}).join();
	EXPECT_EQ(offThread[0], 2);
	EXPECT_EQ(offThread[1], 2);
	EXPECT_EQ(offThread[2], 2);
}

TEST_F(EventLoopTest, PushWithDispositionRefusals) {
	eventLoop->Init();
	struct Case {
		const char *name;
		sysEvent_s ev;
		bool staleTag;
		int journal;
	};
	const std::string badMeta("TZK1\x09\x00\x00\x00", 8);
	const Case cases[] = {
		{"stale tag", Event(SE_CHAR, 1), true, 0},
		{"journal recording", Event(SE_CHAR, 1), false, 1},
		{"journal playback", Event(SE_CHAR, 1), false, 2},
		{"empty event", Event(SE_NONE), false, 0},
		{"bad header", Event(static_cast<sysEventType_t>(12)), false, 0},
		{"console without payload", Event(SE_CONSOLE), false, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sysEvent_s ev = c.ev;
		sysEventDispositionTag_t tag = CurrentTag();
		if (c.staleTag) {
			// Invalidated after the tag was built, so the tag is well formed and merely out of
			// date.
			Sys_InvalidateEventQueue();
		}
		// Setting the cvar is enough for a refusal; no journal files are opened in this test.
		kaEventLoop::com_journal.SetInteger(c.journal);
		const sysEventDispositionTag_t before = tag;
		EXPECT_FALSE(eventLoop->PushEventWithDisposition(ev, tag));
		// A refused tag stays with the caller unchanged, whereas a successful push would have set
		// it to zero.
		EXPECT_EQ(std::memcmp(&tag, &before, sizeof(tag)), 0);
		kaEventLoop::com_journal.SetInteger(0);
	}
	// A refused payload stays the caller's.
	sysEvent_s bad = KeyWithMetadata(1, true, badMeta);
	sysEventDispositionTag_t tag = CurrentTag();
	EXPECT_FALSE(eventLoop->PushEventWithDisposition(bad, tag));
	EXPECT_NE(bad.evPtr, nullptr);
	FreePayload(bad);
	sysEventDispositionTag_t zero = {};
	sysEvent_s ev = Event(SE_CHAR, 1);
	// A zero tag stands for an untagged entry, so it is not accepted here even with a valid event.
	EXPECT_FALSE(eventLoop->PushEventWithDisposition(ev, zero));

	// Taking with a journal running is refused too.
	kaEventLoop::com_journal.SetInteger(1);
	sysEvent_s out = {};
	// Every push so far was refused, so the ring is empty and the answer without a journal would
	// be 1. The 2 shows that the journal is checked first.
	EXPECT_EQ(eventLoop->TakeEventWithDisposition(out, tag), 2);
	kaEventLoop::com_journal.SetInteger(0);

	// A full ring refuses and makes the driver's tags stale.
	for (int i = 0; i < 64; i++) {
		sysEvent_s e = Event(SE_CHAR, i);
		eventLoop->PushEvent(&e);
	}
	// A fresh tag, so that the full ring is the one reason left for the refusal.
	tag = CurrentTag();
	const uint64_t token = Sys_EventQueueToken();
	ev = Event(SE_CHAR, 1);
	EXPECT_FALSE(eventLoop->PushEventWithDisposition(ev, tag));
	EXPECT_NE(Sys_EventQueueToken(), token);
	// Value 0 is still at the head. Unlike PushEvent, the tagged push does not drop the oldest
	// entry to make room.
	EXPECT_EQ(eventLoop->GetEvent().evValue, 0);
}

TEST_F(EventLoopTest, JournalingLeavesLegacyDeliveryAlone) {
	kaEventLoop::com_journal.SetInteger(1);
	eventLoop->Init();
	ASSERT_EQ(eventLoop->JournalLevel(), 1);
	sysEvent_s ev = Event(SE_CHAR, 'k');
	eventLoop->PushEvent(&ev);
	Sys_QueEvent(SE_CHAR, 'm', 0, 0, nullptr);
	eventLoop->RunEventLoop(false);
	// The pushed 'k' (107) arrives before the platform's 'm' (109): the ring is emptied before the
	// queue is asked.
	EXPECT_EQ(fakeSession.seen, (std::vector<std::string>{"2 107 0 ", "2 109 0 "}));
	eventLoop->Shutdown();
	// Pushed events are the engine's own and are not journaled; the real one and the end are.
	EXPECT_EQ(PythonLines(JOURNAL_READER, {GamePath("journal.dat")}),
	          (std::vector<std::string>{"2 109 0 0  ptr-zero", "0 0 0 0  ptr-zero"}));
}

TEST_F(EventLoopTest, NativeSessionsDeliverAndComplete) {
	eventLoop->Init();
	ScriptedNativeInput driver;
	// The first number is the driver's answer: 1 delivers the event with it, 2 means that native
	// input keeps the input, and 0, which is also what an exhausted script gives, selects legacy
	// delivery.
	driver.takeSession.push_back({1, Event(SE_MOUSE, 1, 2)});
	driver.takeSession.push_back({1, Console("evtest native")});
	// The answer to each completion decides whether the loop goes on: true fetches another
	// session, false ends the run after the second event.
	driver.completeSession = {true, false};
	Sys_QueEvent(SE_CHAR, 'w', 0, 0, nullptr); // must stay queued: the loop ends on the driver's word
	eventLoop->RunEventLoop(false);
	EXPECT_EQ(fakeSession.seen, (std::vector<std::string>{"3 1 2 "}));
	EXPECT_EQ(recorder.buffered, (std::vector<std::string>{"2:evtest native", "2:\n"}));
	// The mouse event asks once whether the session is current. The console line asks twice,
	// before its text and again before its newline, since these are queued separately.
	EXPECT_EQ(driver.calls, (std::vector<std::string>{"TakeSession", "SessionCurrent", "CompleteSession", "TakeSession",
	                                                  "SessionCurrent", "SessionCurrent", "CompleteSession"}));

	// 2: native input owns the input; nothing is taken.
	driver.calls.clear();
	driver.takeSession.push_back({2, {}});
	eventLoop->RunEventLoop(false);
	EXPECT_EQ(driver.calls, (std::vector<std::string>{"TakeSession"}));

	// 0: legacy delivery, one session per event, until the queue is empty.
	driver.calls.clear();
	eventLoop->RunEventLoop(false);
	// The waiting 'w' is delivered inside its own session. The last TakeSession belongs to the
	// next round, which finds the queue empty and ends.
	EXPECT_EQ(driver.calls, (std::vector<std::string>{"TakeSession", "BeginLegacySession", "SessionCurrent",
	                                                  "EndLegacySession", "TakeSession"}));
	EXPECT_EQ(fakeSession.seen.back(), "2 119 0 ");

	// Deferred sessions.
	driver.calls.clear();
	driver.takeDeferredSession.push_back({1, Event(SE_JOYSTICK, 0, 9)});
	driver.takeDeferredSession.push_back({1, Event(SE_JOYSTICK, 1, 8)});
	driver.takeDeferredSession.push_back({1, Event(SE_JOYSTICK, 2, 7)});
	driver.completeSession = {true, false};
	eventLoop->ContinueNativeInput();
	EXPECT_EQ(fakeSession.seen.back(), "4 1 8 ");
	// The second completion answers false, so the third scripted event stays with the driver.
	EXPECT_EQ(driver.Count("TakeDeferredSession"), 2);
	EXPECT_EQ(driver.takeDeferredSession.size(), 1u);
}

// A session that ends between the console text and its newline leaves the text unterminated; a
// session that is not current drops the event.
TEST_F(EventLoopTest, SessionEndingMidLine) {
	eventLoop->Init();
	ScriptedNativeInput driver;
	// The text is queued on the first answer and the newline refused on the second.
	driver.sessionCurrent = {true, false};
	eventLoop->ProcessEvent(Console("evtest half"));
	EXPECT_EQ(recorder.buffered, (std::vector<std::string>{"2:evtest half"}));

	driver.sessionCurrent = {false};
	eventLoop->ProcessEvent(Console("evtest never"));
	// The one scripted answer was used up by the line before, and without a script the driver
	// reports the session as current.
	eventLoop->ProcessEvent(Event(SE_CHAR, 1)); // current again
	driver.sessionCurrent = {false};
	eventLoop->ProcessEvent(Event(SE_CHAR, 2));
	EXPECT_EQ(recorder.buffered, (std::vector<std::string>{"2:evtest half"}));
	EXPECT_EQ(fakeSession.seen, (std::vector<std::string>{"2 1 0 "}));
}

TEST_F(EventLoopTest, ExceptionsCloseTheSessionAndPropagate) {
	eventLoop->Init();
	ScriptedNativeInput driver;

	driver.takeSession.push_back({1, Console("evtest lost")}); // the console line does not throw
	driver.takeSession.push_back({1, Event(SE_CHAR, 'n')});
	driver.completeSession = {true};
	// Console text goes to the command system and not to the session, so the first event passes
	// and the character in the second session is the one that throws.
	fakeSession.throwNext = true;
	EXPECT_THROW(eventLoop->RunEventLoop(false), kaException);
	// After the throw the driver is told to abort the delivery and then to complete the session,
	// in that order, before the exception reaches the caller. Without the completion the driver
	// would be left with an open session.
	EXPECT_EQ(driver.calls, (std::vector<std::string>{"TakeSession", "SessionCurrent", "SessionCurrent",
	                                                  "CompleteSession", "TakeSession", "SessionCurrent",
	                                                  "AbortDelivery", "CompleteSession"}));

	driver.calls.clear();
	Sys_QueEvent(SE_CHAR, 'l', 0, 0, nullptr);
	fakeSession.throwNext = true;
	EXPECT_THROW(eventLoop->RunEventLoop(false), kaException);
	// Legacy delivery has no abort step: the session is simply ended on the way out, and the loop
	// does not ask for another.
	EXPECT_EQ(driver.calls, (std::vector<std::string>{"TakeSession", "BeginLegacySession", "SessionCurrent",
	                                                  "EndLegacySession"}));

	driver.calls.clear();
	driver.takeDeferredSession.push_back({1, Event(SE_CHAR, 'd')});
	fakeSession.throwNext = true;
	EXPECT_THROW(eventLoop->ContinueNativeInput(), kaException);
	EXPECT_EQ(driver.calls, (std::vector<std::string>{"TakeDeferredSession", "SessionCurrent", "AbortDelivery",
	                                                  "CompleteSession"}));
}

TEST_F(EventLoopTest, ShutdownReleasesPushedEventsAndUnbinds) {
	eventLoop->Init();
	// Init ties the queue to the calling thread, and tagged calls are refused on any other.
	EXPECT_TRUE(Sys_EventDispositionBoundThread());
	sysEvent_s line = Console("evtest pending");
	eventLoop->PushEvent(&line);
	sysEvent_s tagged = Console("evtest tagged");
	sysEventDispositionTag_t tag = CurrentTag();
	ASSERT_TRUE(eventLoop->PushEventWithDisposition(tagged, tag));
	eventLoop->Shutdown();
	EXPECT_FALSE(Sys_EventDispositionBoundThread());
	sysEventDispositionTag_t peeked = {};
	// Without a bound thread the answer is a refusal, 2, and not the 1 of an empty ring.
	EXPECT_EQ(eventLoop->PeekEventDispositionTag(peeked), 2);
	// Started again so that reading is possible. Events left from before would be delivered now,
	// the untagged one first.
	eventLoop->Init();
	EXPECT_EQ(eventLoop->GetEvent().evType, SE_NONE); // the ring was emptied (the leak check sees the blocks)
}

}  // namespace VELMOR_FILE_SCOPE
