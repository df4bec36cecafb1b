// Pure lists and pak downloads on the client: what a pure server's list makes the client do, which
// download offers it accepts, and the sequential downloads with their verification.

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/OpenURLPolicy.h"

#include "engine/common/DedicatedServer.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/client/AsyncClient.h"
#include "lib/bitmsg/BitMsg.h"
#include "platform/Sys.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/ForwardingCmdSystem.h"
#include "support/NullSession.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// Written into the client by SetUp and repeated in the packets the tests expect. CLIENT_ID has to
// fit 16 bits, because it is compared through Le16.
constexpr int SERVER_CHALLENGE = 0x5151AA;
constexpr int CLIENT_ID = 0x1234;

// A file that cannot be opened reads as an empty string, so tests that care whether a pak exists
// ask std::filesystem::exists instead.
std::string ReadDisk(const std::string &path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream data;
	data << in.rdbuf();
	return data.str();
}

// The parent directories come first because ofstream does not create them. The unnamed stream
// closes at the end of its statement, so the data is on disk when this returns.
void WriteDisk(const std::string &path, const std::string &data) {
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	std::ofstream(path, std::ios::binary) << data;
}

// A scratch file in memory that reads back what was written, as a temporary file does.
class ScratchFile : public kaFile {
public:
	const char *GetName() override { return "<scratch>"; }
	const char *GetFullPath() override { return "<scratch>"; }
	int Read(void *buffer, int len) override {
		// Clamps at both ends: with 1500000 bytes held and position 1048576, a request for 1048576
		// bytes yields 451424, and a position past the end yields 0 rather than a negative count.
		const int n = std::max(0, std::min(len, static_cast<int>(data.size()) - position));
		std::memcpy(buffer, data.data() + position, static_cast<size_t>(n));
		position += n;
		return n;
	}
	int Write(const void *buffer, int len) override {
		// Overwrites what lies under the position and grows the string for the rest: with 10 bytes
		// held, position 8 and len 5, two bytes are replaced and the size becomes 13. The position
		// must not lie past the end, or the subtraction wraps and replace throws.
		data.replace(static_cast<size_t>(position), std::min(data.size() - position, static_cast<size_t>(len)),
		             static_cast<const char *>(buffer), static_cast<size_t>(len));
		position += len;
		return len;
	}
	int Length() override { return static_cast<int>(data.size()); }
	int Tell() override { return position; }
	int Seek(long offset, fsOrigin_t origin) override {
		// FS_SEEK_END counts the offset backwards from the end, so an offset of 4 in a 10 byte
		// file lands on 6. The result is not clamped.
		position = origin == FS_SEEK_SET ? static_cast<int>(offset) : origin == FS_SEEK_END ? Length() - static_cast<int>(offset) : position + static_cast<int>(offset);
		return 0;
	}
	std::string data;
	int position = 0;
};

// A real file that takes only the first budget bytes written to it, as a full disk does.
class FillingFile : public kaFile {
public:
	// Takes ownership of inner, which the destructor deletes.
	FillingFile(kaFile *inner, int budget) : inner(inner), budget(budget) {}
	~FillingFile() override { delete inner; }
	// Hands on what still fits and returns that smaller count, which is how the caller learns of
	// the short write. Once the budget is used up it returns 0 without touching inner.
	int Write(const void *buffer, int len) override {
		const int n = std::min(len, budget);
		budget -= n;
		return n > 0 ? inner->Write(buffer, n) : 0;
	}
	kaFile *inner;
	int budget;
};

// The file system the client downloads through: pure answers, temporary files, a background
// transfer that copies fixture paks for the URLs it knows (any other URL fails as the real worker
// fails it), and the pak registration's checksum.
class DownloadFileSystem : public FakeFileSystem {
public:
	// Plays back the answer a test has set up and records what the client passed in. The incoming
	// list ends at its first 0, and missing needs room for missingList plus a closing 0.
	pureReply_t SetPureServerChecksums(const int *list, int gamePak, int *missing, int *missingGamePak) override {
		pureCalls++;
		received.clear();
		for (int i = 0; list[i] != 0; i++) {
			received.push_back(list[i]);
		}
		for (size_t i = 0; i < missingList.size(); i++) {
			missing[i] = missingList[i];
		}
		// The missing list is zero-terminated like the incoming one, so an empty missingList still
		// writes one element.
		missing[missingList.size()] = 0;
		*missingGamePak = missingGame;
		receivedGamePak = gamePak;
		return reply;
	}
	// Fixed values that AcceptedPureListIsAnsweredOnlyWhileConnecting looks for in the client's
	// reply.
	void GetPureServerChecksums(int *checksums, int, int *gamePak) override {
		checksums[0] = 0x77;
		checksums[1] = 0;
		*gamePak = 0x99;
	}
	void SetRestartChecksums(const int *, int) override { restartCalls++; }
	// Counted up here and down in CloseFile, so that TearDown can tell when a download path forgot
	// to close its temporary file.
	kaFile *MakeTemporaryFile() override {
		temporaries++;
		return new ScratchFile;
	}
	void CloseFile(kaFile *f) override {
		// Scratch files are created by this class and not by the base, so they are deleted here.
		// Any other file, a FillingFile included, goes back to the base.
		if (dynamic_cast<ScratchFile *>(f) != nullptr) {
			temporaries--;
			delete f;
			return;
		}
		FakeFileSystem::CloseFile(f);
	}
	kaFile *OpenExplicitFileWrite(const char *path) override {
		kaFile *f = FakeFileSystem::OpenExplicitFileWrite(path);
		// The budget applies to a single file: it is reset to -1, meaning no limit, as soon as one
		// file has been wrapped. A retry in the same test therefore writes to a plain file.
		if (f != nullptr && writeBudget >= 0) {
			f = new FillingFile(f, writeBudget);
			writeBudget = -1;
		}
		return f;
	}
	// Finishes the whole transfer before returning, so the client needs no second thread and no
	// waiting.
	void BackgroundDownload(backgroundDownload_s *request) override {
		const auto found = served.find(request->url.c_str());
		if (request->opcode != BACKGROUND_DOWNLOAD_URL || found == served.end()) {
			FakeFileSystem::BackgroundDownload(request);
			return;
		}
		// Leaves the scratch file's position at its end. The client has to seek back before it can
		// read the pak out again.
		request->f->Write(found->second.data(), static_cast<int>(found->second.size()));
		request->received.store(static_cast<int>(found->second.size()));
		request->state.store(0);
		// Set last, because whoever sees completed may go on to read received and state.
		request->completed.store(true);
	}
	// Finds the checksum by the bytes that are on disk under fs_savepath, not by name. A pak that
	// was copied incompletely or wrongly matches no entry and gets 0, so a successful download
	// also proves that the copy is exact.
	uint32_t AddZipFile(const char *name) override {
		added.push_back(name);
		const auto found = checksums.find(ReadDisk(std::string(cvarSystem->GetCVarString("fs_savepath")) + "/" + name));
		return found != checksums.end() ? found->second : 0;
	}
	// Deletes the file for real, so that tests can check on disk that a rejected pak is gone.
	int RemoveExplicitFile(const char *path) override {
		removed.push_back(path);
		return std::remove(path);
	}

	pureReply_t reply = pureReplyOk;
	// Must not contain 0, which would end the list early for the client.
	std::vector<int> missingList;
	int missingGame = 0;
	std::vector<int> received;
	int receivedGamePak = 0;
	int pureCalls = 0;
	int restartCalls = 0;
	int temporaries = 0;
	// Bytes the next file opened for writing will take; negative means no limit.
	int writeBudget = -1;
	// Keyed by full URL, with the pak's bytes as the value.
	std::map<std::string, std::string> served;
	// Keyed by the pak's contents, so fixture paks need distinct data to have distinct checksums.
	std::map<std::string, uint32_t> checksums;
	std::vector<std::string> added;
	std::vector<std::string> removed;
};

struct boxShown_t {
	int type;
	std::string text;
	std::string title;
};

// The range is the share of the overall progress, in percent, that one pak covers.
struct progressShown_t {
	std::string title;
	int start;
	int end;
};

class RecordingSession : public NullSession {
public:
	// Returns fireYes only for a yes/no box while answerYes is set. Every other box gets nullptr,
	// the same as a refusal.
	const char *MessageBox(msgBoxType_t type, const char *text, const char *title, bool, const char *fireYes,
	                       const char *, bool) override {
		boxes.push_back({type, text != nullptr ? text : "", title != nullptr ? title : ""});
		return type == MSGBOX_YES_NO && answerYes ? fireYes : nullptr;
	}
	void DownloadProgressBox(backgroundDownload_s *download, const char *title, int start, int end) override {
		// Nothing here waits for the transfer. The fake file system completes it inside
		// BackgroundDownload, so an unfinished one at this point means the client showed the box
		// before starting the download.
		EXPECT_TRUE(download->completed.load());
		progress.push_back({title, start, end});
	}
	std::vector<boxShown_t> boxes;
	std::vector<progressShown_t> progress;
	bool answerYes = true;
};

class RecordingCmdSystem : public ForwardingCmdSystem {
public:
	// Records the command with its timing as a prefix and does not run it, so disconnect or
	// reloadEngine leave the test process alone. The text keeps its newline, which the string
	// given to Ran must include.
	void BufferCommandText(cmdExecution_t exec, const char *text) override {
		commands.push_back(std::string(exec == CMD_EXEC_NOW ? "now:" : exec == CMD_EXEC_APPEND ? "append:" : "insert:") + text);
	}
	bool Ran(const std::string &command) const {
		return std::find(commands.begin(), commands.end(), command) != commands.end();
	}
	std::vector<std::string> commands;
};

// The value stays the same from call to call until a test changes it, which makes request ids
// predictable.
uint32_t nextRandom = 0;
bool randomAvailable = true;
bool FakeRandom(void *buffer, size_t length) {
	if (!randomAvailable) {
		return false;
	}
	// Copies at most four bytes; the rest of a longer buffer is left as it was.
	std::memcpy(buffer, &nextRandom, std::min(length, sizeof(nextRandom)));
	return true;
}

// Bytes of a message the client reads, written the way the server writes them.
class Writer {
public:
	Writer() { msg.InitWrite(buffer, sizeof(buffer)); }
	Writer &Long(int v) { msg.WriteLong(v); return *this; }
	Writer &Byte(int v) { msg.WriteByte(v); return *this; }
	Writer &String(const std::string &s) { msg.WriteString(s.c_str()); return *this; }
	// One pak entry of a download list: a leading 1, then path, URL and size. In these tests the
	// game-code entry without a pak starts with 0 instead, and a 2 closes the list.
	Writer &Offer(const std::string &path, const std::string &url, int size) {
		return Byte(1).String(path).String(url).Long(size);
	}
	// Starts reading at the first byte again on each call and covers what has been written so far,
	// so finish the message first. The returned reference lives inside this Writer, which must
	// outlive its use.
	kaBitMsg &Reader() {
		read.InitRead(buffer, msg.GetSize());
		return read;
	}
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg msg;
	kaBitMsg read;
};

class AsyncClientDownloadsTest : public ::testing::Test {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		cvarSystem->SetCVarString("fs_savepath", fs.RootDir().c_str());
		cvarSystem->SetCVarString("net_clientDownload", "2");
		// The globals are saved before they are replaced, since they will point at members of this
		// fixture and must be put back before those members are destroyed.
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		savedSession = session;
		session = &sessionFake;
		savedCmd = cmdSystem;
		cmdSystem = &commands;
		savedRandom = kaAsyncClient::secureRandom;
		kaAsyncClient::secureRandom = FakeRandom;
		nextRandom = 0x01020304;
		randomAvailable = true;
		kaAsyncClient &c = client();
		// The client is one static object shared by every test in the process, so the fields
		// changed here are saved and restored by hand.
		savedState = c.clientState;
		savedChallenge = c.serverChallenge;
		savedClientId = c.clientId;
		// The state in which the client answers a pure list; tests for other states set their own.
		c.clientState = CS_CONNECTING;
		c.serverChallenge = SERVER_CHALLENGE;
		c.clientId = CLIENT_ID;
	}
	void TearDown() override {
		kaAsyncClient &c = client();
		// Only some tests open the port, and one left open would carry over into the next test.
		if (c.clientPort.GetPort() != 0) {
			c.clientPort.Close();
		}
		c.clientState = savedState;
		c.serverChallenge = savedChallenge;
		c.clientId = savedClientId;
		// An id and count of -1 mean that no request is pending. Without this reset, the next test
		// asking for the same paks could be handed this test's id.
		c.downloadRequestId = -1;
		c.downloadRequestCount = -1;
		std::memset(c.downloadRequestChecksums, 0, sizeof(c.downloadRequestChecksums));
		c.dlList.Clear();
		c.currentDlSize = 0;
		c.totalDlSize = 0;
		// The shared request must not keep a pointer to a file of this test's file system, nor
		// look like a transfer still running.
		c.backgroundDownload.f = nullptr;
		c.backgroundDownload.completed.store(true);
		kaAsyncClient::secureRandom = savedRandom;
		cmdSystem = savedCmd;
		session = savedSession;
		fileSystem = savedFileSystem;
		// Checked last, and for every test, so the failure paths are held to closing their files
		// as well as the successful ones.
		EXPECT_EQ(fs.temporaries, 0) << "a temporary file was left open";
		EXPECT_EQ(fs.OpenFileCount(), 0) << "a file was left open";
	}
	static kaAsyncClient &client() { return kaAsyncNetwork::client; }

	// A pending request for the given paks (no game-code pak) and the offer's head for it.
	Writer OfferFor(std::vector<int> paks) {
		const int id = client().GetDownloadRequest(paks.data(), static_cast<int>(paks.size()), 0);
		Writer w;
		w.Long(id).Byte(2);
		return w;
	}
	void Receive(Writer &w) { client().ProcessDownloadInfoMessage(MakeIPv4(127, 0, 0, 1, 28004), w.Reader()); }

	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	DownloadFileSystem fs;
	ScopedFileSystem useFs{fs};
	RecordingSession sessionFake;
	RecordingCmdSystem commands;
	kaFileSystem *savedFileSystem = nullptr;
	kaSession *savedSession = nullptr;
	kaCmdSystem *savedCmd = nullptr;
	kaAsyncClient::secureRandom_t savedRandom = nullptr;
	int savedState = 0, savedChallenge = 0, savedClientId = 0;
};

// ---- pure lists ----

TEST_F(AsyncClientDownloadsTest, PureListBoundsAndRepeats) {
	// 126 checksums is the largest list that gets through; 127 already triggers the warning that
	// names 128.
	struct listCase_t {
		int count;
		bool repeat;
		bool reachesFileSystem;
		const char *warning;
	} cases[] = {
	    {126, false, true, nullptr},
	    {127, false, false, "MAX_PURE_PAKS ( 128 ) exceeded"},
	    {3, true, false, "twice in its pure list"},
	};
	for (const listCase_t &c : cases) {
		common.fake.Clear();
		fs.pureCalls = 0;
		Writer w;
		for (int i = 0; i < c.count; i++) {
			// The repeating case writes 0x100, 0x101, 0x100, so the duplicate is not next to its
			// twin.
			w.Long(c.repeat && i == 2 ? 0x100 : 0x100 + i);
		}
		// The 0 ends the list and the game-code pak's checksum follows it.
		w.Long(0).Long(0x99);
		const bool accepted = client().ValidatePureServerChecksums(MakeIPv4(127, 0, 0, 1, 28004), w.Reader());
		EXPECT_EQ(accepted, c.reachesFileSystem) << c.count;
		// The return value alone would not show whether a refused list had still been handed to
		// the file system.
		EXPECT_EQ(fs.pureCalls, c.reachesFileSystem ? 1 : 0) << c.count;
		if (c.warning != nullptr) {
			EXPECT_TRUE(common.fake.Warned(c.warning)) << common.fake.WarningLines();
		} else {
			EXPECT_EQ(fs.received.size(), 126u);
			EXPECT_EQ(fs.receivedGamePak, 0x99);
		}
	}
	// A list cut before its end is not handed on either.
	Writer cut;
	cut.Long(0x100);
	fs.pureCalls = 0;
	EXPECT_FALSE(client().ValidatePureServerChecksums(MakeIPv4(127, 0, 0, 1, 28004), cut.Reader()));
	EXPECT_EQ(fs.pureCalls, 0);
}

TEST_F(AsyncClientDownloadsTest, RestartReloadsTheEngineInPureRestart) {
	fs.reply = pureReplyRestart;
	Writer w;
	w.Long(0x100).Long(0).Long(0x99);
	EXPECT_FALSE(client().ValidatePureServerChecksums(MakeIPv4(127, 0, 0, 1, 28004), w.Reader()));
	EXPECT_EQ(client().clientState, CS_PURERESTART);
	EXPECT_EQ(fs.restartCalls, 1);
	// The order matters as much as the commands: the client disconnects before the engine reloads.
	EXPECT_EQ(commands.commands, (std::vector<std::string>{"now:disconnect\n", "now:reloadEngine\n"}));
}

TEST_F(AsyncClientDownloadsTest, MissingPaksWithDownloadsOffAsksNothing) {
	cvarSystem->SetCVarString("net_clientDownload", "0");
	fs.reply = pureReplyMissing;
	fs.missingList = {0x11, 0x22};
	Writer w;
	w.Long(0x11).Long(0x22).Long(0).Long(0x99);
	EXPECT_FALSE(client().ValidatePureServerChecksums(MakeIPv4(127, 0, 0, 1, 28004), w.Reader()));
	// No id was drawn, so a download offer arriving later would find nothing to match.
	EXPECT_EQ(client().downloadRequestId, -1);
	EXPECT_TRUE(commands.Ran("now:disconnect\n"));
	ASSERT_EQ(sessionFake.boxes.size(), 1u);
	EXPECT_EQ(sessionFake.boxes[0].title, "#str_06735");
}

TEST_F(AsyncClientDownloadsTest, MissingPaksSendOneReusedDownloadRequest) {
	int listenerPort = 0;
	const int listener = OpenListener(listenerPort);
	ASSERT_GE(listener, 0);
	// The client needs an open port to send from, and the listener stands in for the server so
	// that the raw packet can be inspected.
	ASSERT_TRUE(client().clientPort.InitForPort(-1));
	const netadr_t server = MakeIPv4(127, 0, 0, 1, static_cast<uint16_t>(listenerPort));
	fs.reply = pureReplyMissing;
	fs.missingList = {0x11, 0x22};
	fs.missingGame = 0x33;
	nextRandom = 0xFFFFFFFFu; // -1 means "no request": it becomes 0

	std::vector<std::string> sent;
	for (int round = 0; round < 2; round++) {
		Writer w;
		w.Long(0x11).Long(0x22).Long(0).Long(0x33);
		EXPECT_FALSE(client().ValidatePureServerChecksums(server, w.Reader()));
		// Changes the random source after the first round. If the second round drew a new id, its
		// packet would carry 0x0A0B0C0D instead of 0.
		nextRandom = 0x0A0B0C0D;
		pollfd p{listener, POLLIN, 0};
		// Waits up to five seconds for the packet, so a client that sends nothing fails the test
		// instead of blocking it in recv.
		ASSERT_EQ(poll(&p, 1, 5000), 1);
		char packet[MAX_MESSAGE_SIZE];
		const ssize_t n = recv(listener, packet, sizeof(packet), 0);
		// A failed recv returns -1; clamping it gives an empty string rather than an enormous
		// length.
		sent.emplace_back(packet, static_cast<size_t>(std::max<ssize_t>(n, 0)));
	}
	close(listener);
	// Layout: challenge, 16 bit client id, request id, the game-code checksum, then the missing
	// paks ended by 0. The request id is 0 because the random value of -1 was replaced.
	const std::string expected = Packet("downloadRequest", Le32(SERVER_CHALLENGE) + Le16(CLIENT_ID) + Le32(0) +
	                                                           Le32(0x33) + Le32(0x11) + Le32(0x22) + Le32(0));
	EXPECT_EQ(sent[0], expected);
	EXPECT_EQ(sent[1], expected) << "a repeated list reuses the unanswered request";

	// A different list is another request; without secure random bytes none is made.
	const int other[] = {0x11};
	EXPECT_EQ(client().GetDownloadRequest(other, 1, 0x33), 0x0A0B0C0D);
	randomAvailable = false;
	// The pak list is unchanged but the game-code checksum is now 0 instead of 0x33, so this
	// counts as a new request and needs random bytes. The failure also drops the request that was
	// pending.
	EXPECT_EQ(client().GetDownloadRequest(other, 1, 0), -1);
	EXPECT_EQ(client().downloadRequestCount, -1);
}

TEST_F(AsyncClientDownloadsTest, AcceptedPureListIsAnsweredOnlyWhileConnecting) {
	int listenerPort = 0;
	const int listener = OpenListener(listenerPort);
	ASSERT_GE(listener, 0);
	ASSERT_TRUE(client().clientPort.InitForPort(-1));
	const netadr_t server = MakeIPv4(127, 0, 0, 1, static_cast<uint16_t>(listenerPort));
	Writer early;
	early.Long(0x100).Long(0).Long(0x99);
	// One state too early: the message must be dropped before the file system sees the list.
	client().clientState = CS_CHALLENGING;
	client().ProcessPureMessage(server, early.Reader());
	EXPECT_EQ(fs.pureCalls, 0);
	EXPECT_NE(common.fake.Output().find("pure msg ignored"), std::string::npos);

	client().clientState = CS_CONNECTING;
	Writer w;
	w.Long(0x100).Long(0).Long(0x99);
	client().ProcessPureMessage(server, w.Reader());
	pollfd p{listener, POLLIN, 0};
	ASSERT_EQ(poll(&p, 1, 5000), 1);
	char packet[MAX_MESSAGE_SIZE];
	const ssize_t n = recv(listener, packet, sizeof(packet), 0);
	close(listener);
	// The answer carries the client's own checksums from GetPureServerChecksums, not the server's
	// list. Here the game-code checksum comes after the closing 0, whereas downloadRequest puts it
	// in front.
	EXPECT_EQ(std::string(packet, static_cast<size_t>(std::max<ssize_t>(n, 0))),
	          Packet("pureClient", Le32(SERVER_CHALLENGE) + Le16(CLIENT_ID) + Le32(0x77) + Le32(0) + Le32(0x99)));
}

// ---- download offers ----

TEST_F(AsyncClientDownloadsTest, RefusedOffersEmptyTheList) {
	const std::string url = "http://paks.example.net/a.pk4";
	// Each refused row breaks one rule. Windows reserves con, com1 to com9 and lpt1 to lpt9
	// whatever extension follows, and also accepts superscript digits there: \xC2\xB9 is a
	// superscript one in UTF-8, \xB3 a superscript three in Latin-1. com10 is an ordinary name,
	// and Extra.PK4 shows that the extension is compared without regard to case.
	struct offerCase_t {
		std::string path;
		std::string url;
		int size;
		bool accepted;
	} cases[] = {
	    {"base/../a.pk4", url, 10, false},
	    {"base//a.pk4", url, 10, false},
	    {"base/con.pk4", url, 10, false},
	    {"base/COM1.extra.pk4", url, 10, false},
	    {"base/lpt\xC2\xB9.pk4", url, 10, false},
	    {"base/com\xB3.pk4", url, 10, false},
	    {"base /a.pk4", url, 10, false},
	    {"base/a.pk4 ", url, 10, false},
	    {"base/a.zip", url, 10, false},
	    {"/base/a.pk4", url, 10, false},
	    {"base\\a.pk4", url, 10, false},
	    {"base/a\x01.pk4", url, 10, false},
	    {"base/a?.pk4", url, 10, false},
	    {".pk4", url, 10, false},
	    {"base/" + std::string(1100, 'x') + ".pk4", url, 10, false},
	    {"base/com10.pk4", url, 10, true},
	    {"base/Extra.PK4", url, 10, true},
	    {"base/a.pk4", "ftp://paks.example.net/a.pk4", 10, false},
	    {"base/a.pk4", "http://user@paks.example.net/a.pk4", 10, false},
	    {"base/a.pk4", url, 0, false},
	    {"base/a.pk4", url, -5, false},
	};
	for (const offerCase_t &c : cases) {
		common.fake.Clear();
		// A fresh request for each row, since an offer uses up the one it answers.
		Writer w = OfferFor({0x11});
		w.Byte(0).String("game.pk4").Offer(c.path, c.url, c.size).Byte(2);
		Receive(w);
		// The game-code entry takes a place of its own, so an accepted offer leaves 2 entries. A
		// refused pak also discards the entry read before it, hence 0 and not 1.
		EXPECT_EQ(client().dlList.Num(), c.accepted ? 2 : 0) << c.path << " " << c.url << " " << c.size;
		EXPECT_TRUE(commands.Ran("now:disconnect\n"));
		client().dlList.Clear();
	}
}

TEST_F(AsyncClientDownloadsTest, TotalsPastTheLimitAndUsedIdsAreRefused) {
	Writer big = OfferFor({0x11, 0x22});
	// Each size is valid alone, but INT_MAX - 10 plus 11 is one more than an int can hold. The
	// first pak is dropped together with the second.
	big.Byte(0).String("game").Offer("base/a.pk4", "http://h.example/a", INT_MAX - 10).Offer("base/b.pk4", "http://h.example/b", 11).Byte(2);
	Receive(big);
	EXPECT_EQ(client().dlList.Num(), 0);
	EXPECT_TRUE(common.fake.Warned("invalid download size 11 for 'base/b.pk4'")) << common.fake.WarningLines();

	// An offer is used once: the same id again finds no pending request.
	Writer first = OfferFor({0x11});
	// Read before Receive, while the request is still pending, so that the second message can
	// repeat it.
	const int id = client().downloadRequestId;
	first.Byte(0).String("game").Offer("base/a.pk4", "http://h.example/a", 100).Byte(2);
	Receive(first);
	EXPECT_EQ(client().dlList.Num(), 2);
	client().dlList.Clear();
	common.fake.Clear();
	Writer again;
	// Built by hand, because OfferFor would register a new request and the id would be valid
	// again.
	again.Long(id).Byte(2).Byte(0).String("game").Offer("base/a.pk4", "http://h.example/a", 100).Byte(2);
	Receive(again);
	EXPECT_TRUE(common.fake.Warned("bad download id from server, ignored")) << common.fake.WarningLines();
	EXPECT_EQ(client().dlList.Num(), 0);
}

TEST_F(AsyncClientDownloadsTest, PageOfferAsksBeforeOpening) {
	sessionFake.answerYes = false;
	Writer page;
	// A request for the game-code pak alone: no pak list, just its checksum. The 1 after the id is
	// followed by a page address instead of a list of entries.
	page.Long(client().GetDownloadRequest(nullptr, 0, 0x33)).Byte(1).String("https://paks.example.net/");
	Receive(page);
	ASSERT_EQ(sessionFake.boxes.size(), 1u);
	EXPECT_EQ(sessionFake.boxes[0].title, "#str_07218");

	Writer bad;
	bad.Long(client().GetDownloadRequest(nullptr, 0, 0x34)).Byte(1).String("file:///etc/passwd");
	Receive(bad);
	// Still the one box from the first offer: the bad URL is refused before the user is asked
	// anything.
	EXPECT_EQ(sessionFake.boxes.size(), 1u);
	EXPECT_TRUE(common.fake.Warned("invalid download information URL")) << common.fake.WarningLines();
}

// ---- downloads ----

class AsyncClientPakDownloadTest : public AsyncClientDownloadsTest {
protected:
	void SetUp() override {
		// The base comes first, since it installs the file system and resets the client that the
		// downloads run on.
		AsyncClientDownloadsTest::SetUp();
		// The last is larger than one copy chunk.
		paks = {{"base/a.pk4", std::string(500000, 'a'), 0xA1},
		        {"base/sub/b.pk4", std::string(1000000, 'b'), 0xA2},
		        {"base/c.pk4", std::string(1500000, 'c'), 0xA3}};
		for (const auto &p : paks) {
			// Each pak is registered twice: by URL for the transfer, and by contents for the
			// checksum that AddZipFile returns. That checksum equals the one OfferAll requests.
			fs.served["http://paks.example.net/" + p.name] = p.data;
			fs.checksums[p.data] = p.checksum;
		}
	}
	// Offers the three fixture paks after the game-code entry, which the server has none for.
	void OfferAll() {
		Writer w = OfferFor({0xA1, 0xA2, 0xA3});
		w.Byte(0).String("");
		for (const auto &p : paks) {
			w.Offer(p.name, "http://paks.example.net/" + p.name, static_cast<int>(p.data.size()));
		}
		w.Byte(2);
		Receive(w);
		// Three paks plus the game-code entry. If this fails it leaves only the helper, and the
		// calling test carries on.
		ASSERT_EQ(client().dlList.Num(), 4);
		// Accepting an offer issues a disconnect. It is cleared away so that the tests see just
		// the commands from HandleDownloads.
		commands.commands.clear();
	}
	std::string Saved(const std::string &name) const { return fs.RootDir() + "/" + name; }

	struct pak_t {
		std::string name;
		std::string data;
		uint32_t checksum;
	};
	std::vector<pak_t> paks;
};

TEST_F(AsyncClientPakDownloadTest, ThreePaksDownloadInTurnAndReconnect) {
	// Supplies the format for the progress title, so that the expected text below does not depend
	// on a language file.
	common.fake.languageDict.AddKeyVal("#str_07213", "Downloading %s");
	OfferAll();
	client().HandleDownloads();
	ASSERT_EQ(sessionFake.progress.size(), 3u);
	// Percentages of the 3000000 bytes in total, rounded down: 500000 is 16.67 and gives 16,
	// 1500000 gives 50, and 3000000 gives 100. Each range starts where the previous one ended.
	const int ranges[][2] = {{0, 16}, {16, 50}, {50, 100}};
	for (int i = 0; i < 3; i++) {
		// The count runs to 3 and not 4, as the game-code entry has nothing to download.
		EXPECT_EQ(sessionFake.progress[i].title, "Downloading " + paks[i].name + " (" + std::to_string(i + 1) + "/3)");
		EXPECT_EQ(sessionFake.progress[i].start, ranges[i][0]);
		EXPECT_EQ(sessionFake.progress[i].end, ranges[i][1]);
		EXPECT_EQ(ReadDisk(Saved(paks[i].name)), paks[i].data) << paks[i].name;
	}
	EXPECT_EQ(fs.added, (std::vector<std::string>{"base/a.pk4", "base/sub/b.pk4", "base/c.pk4"}));
	EXPECT_EQ(commands.commands, (std::vector<std::string>{"append:reconnect\n"}));
	EXPECT_EQ(client().dlList.Num(), 0);
	EXPECT_TRUE(sessionFake.boxes.empty());
}

TEST_F(AsyncClientPakDownloadTest, RealTransferFails) {
	Writer w = OfferFor({0xA1});
	// This URL is not in served, so the request falls through to the base class, which reports the
	// failure expected below.
	w.Byte(0).String("").Offer("base/a.pk4", "https://elsewhere.example.net/a.pk4", 100).Byte(2);
	Receive(w);
	client().HandleDownloads();
	EXPECT_TRUE(common.fake.Warned("download failed: https://elsewhere.example.net/a.pk4")) << common.fake.WarningLines();
	EXPECT_TRUE(common.fake.Warned("curl error: HTTP download support is unavailable in this build"));
	ASSERT_EQ(sessionFake.boxes.size(), 1u);
	EXPECT_EQ(sessionFake.boxes[0].text, "#str_07215");
	EXPECT_EQ(sessionFake.boxes[0].title, "#str_07216");
	EXPECT_EQ(client().dlList.Num(), 0);
	EXPECT_FALSE(std::filesystem::exists(Saved("base/a.pk4")));
}

TEST_F(AsyncClientPakDownloadTest, WrongChecksumDeletesThePak) {
	// The transfer and the copy succeed, but registering the pak yields 0xBAD where the server
	// asked for 0xA2.
	fs.checksums[paks[1].data] = 0xBAD;
	OfferAll();
	client().HandleDownloads();
	// The queue stops at the bad pak: the third is not started, while the first, already verified,
	// stays on disk.
	EXPECT_EQ(sessionFake.progress.size(), 2u);
	EXPECT_TRUE(std::filesystem::exists(Saved(paks[0].name)));
	EXPECT_FALSE(std::filesystem::exists(Saved(paks[1].name)));
	EXPECT_FALSE(std::filesystem::exists(Saved(paks[2].name)));
	ASSERT_EQ(sessionFake.boxes.size(), 1u);
	EXPECT_EQ(sessionFake.boxes[0].title, "Download failed");
	EXPECT_EQ(client().dlList.Num(), 0);
	EXPECT_FALSE(commands.Ran("append:reconnect\n"));
}

TEST_F(AsyncClientPakDownloadTest, ExistingDestinationIsKept) {
	// Stands for a file the user already has at the path of the first pak.
	WriteDisk(Saved(paks[0].name), "mine");
	OfferAll();
	client().HandleDownloads();
	EXPECT_EQ(ReadDisk(Saved(paks[0].name)), "mine");
	EXPECT_TRUE(common.fake.Warned("refusing to replace existing download destination")) << common.fake.WarningLines();
	ASSERT_EQ(sessionFake.boxes.size(), 1u);
	EXPECT_EQ(sessionFake.boxes[0].text, "#str_07215");
	// The refused file must not be registered as if it had been downloaded.
	EXPECT_TRUE(fs.added.empty());
	EXPECT_EQ(client().dlList.Num(), 0);
}

TEST_F(AsyncClientPakDownloadTest, ShortWriteFailsCleanlyAndARetrySucceeds) {
	// The first chunk of 1048576 bytes fits and leaves 1000. The remaining 1500000 - 1048576 =
	// 451424 bytes are then cut to 1000, which gives the numbers in the warning.
	fs.writeBudget = 1048576 + 1000; // the second chunk of the third pak does not fit
	fs.served.erase("http://paks.example.net/" + paks[0].name);
	fs.served.erase("http://paks.example.net/" + paks[1].name);
	Writer w = OfferFor({0xA3});
	w.Byte(0).String("").Offer(paks[2].name, "http://paks.example.net/" + paks[2].name, 1500000).Byte(2);
	Receive(w);
	client().HandleDownloads();
	EXPECT_TRUE(common.fake.Warned("short write 1000 of 451424")) << common.fake.WarningLines();
	EXPECT_TRUE(common.fake.fatalErrors.empty());
	// The partial file has to go: left in place, it would make the retry fail as an existing
	// destination.
	EXPECT_FALSE(std::filesystem::exists(Saved(paks[2].name)));
	ASSERT_EQ(sessionFake.boxes.size(), 1u);
	EXPECT_EQ(sessionFake.boxes[0].text, "#str_07215");
	EXPECT_EQ(client().dlList.Num(), 0);

	// The failed attempt used up its request, so the retry needs a new one. The write budget was
	// also spent on the first file, so this copy is unlimited.
	Writer retry = OfferFor({0xA3});
	retry.Byte(0).String("").Offer(paks[2].name, "http://paks.example.net/" + paks[2].name, 1500000).Byte(2);
	Receive(retry);
	client().HandleDownloads();
	EXPECT_EQ(ReadDisk(Saved(paks[2].name)), paks[2].data);
	EXPECT_TRUE(commands.Ran("append:reconnect\n"));
}

TEST(OpenURLTest, RefusesWithoutABrowserOrAnHTTPURL) {
	ScopedFakeCommon common;
	Com_InstallOpenURLPolicy();
	// The flag is process-wide, so it is put back at the end for the tests that follow.
	const bool savedDedicated = Com_IsDedicatedServer();
	Com_SetDedicatedServer(true);
	// The URL itself is acceptable, so the refusal can only come from the dedicated server flag.
	// The second call reverses this: a browser is allowed but the scheme is not http or https.
	sys->OpenURL("https://paks.example.net/", true);
	EXPECT_NE(common.fake.Output().find("dedicated server has no browser"), std::string::npos);
	Com_SetDedicatedServer(false);
	sys->OpenURL("file:///etc/passwd", true);
	EXPECT_NE(common.fake.Output().find("OpenURL rejected"), std::string::npos);
	Com_SetDedicatedServer(savedDedicated);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
