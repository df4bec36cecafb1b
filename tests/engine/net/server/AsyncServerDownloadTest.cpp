// Download requests on the server: who is answered, the paks the file system knows, the game
// module's answer text and the answer it becomes, with its size and total bounds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystem.h"
#include "engine/net/AsyncServerFixture.h"
#include "engine/net/server/AsyncServer.h"
#include "lib/bitmsg/BitMsg.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/FakeFileSystem.h"
#include "support/RecordingGame.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using namespace asyncServerTest;

// Goes out as 32 bits in the challenge request and as 16 bits in the download request, so it has
// to fit in 16 bits for both to name the same client.
constexpr int CLIENT_ID = 0x4321;
constexpr uint32_t REQUEST_ID = 0xA1B2C3D4u;
// 8 + 992 + 4 = 1004 characters. Offered with the address "u" it fills 1 kind byte + 1005 name
// bytes + 2 address bytes + 4 size bytes = 1012 bytes, the entry size the message-limit test
// counts on.
const std::string longName = "basevlq/" + std::string(992, 'l') + ".pk4";

struct fakePak {
	std::string name;
	int size;
	bool gamePak;
};

// Paks the server can offer, by checksum.
class DownloadFileSystem : public FakeFileSystem {
public:
	// Returns the pak's size, or 0 with an empty path when there is no match. The path is cleared
	// first because an unknown pak still takes a field in the list the game sees: {0x99, 0x22}
	// without a game pak reads ";;basevlq/b.pk4".
	int ValidateDownloadPakForChecksum(int checksum, char *path, bool isGamePak) override {
		path[0] = '\0';
		const auto found = paks.find(static_cast<uint32_t>(checksum));
		// The kind has to match as well as the checksum, so 0x11, an ordinary pak, is not found
		// when it is asked for as the game pak.
		if (found == paks.end() || found->second.gamePak != isGamePak) {
			return 0;
		}
		std::strcpy(path, found->second.name.c_str());
		return found->second.size;
	}

	// Two entries of 0x7FFFFF00 bytes add up to more than a signed 32-bit total holds. The names
	// with 144 and 145 letters make entries of 164 and 165 bytes, one on either side of the
	// message limit. The keys are what the requests carry.
	std::map<uint32_t, fakePak> paks = {
	    {0x11, {"basevlq/a.pk4", 1000, false}},
	    {0x22, {"basevlq/b.pk4", 2000, false}},
	    {0x33, {"basevlq/game.pk4", 3000, true}},
	    {0x44, {"basevlq/huge.pk4", 0x7FFFFF00, false}},
	    {0x66, {longName, 1, false}},
	    {0x77, {"basevlq/" + std::string(144, 'm') + ".pk4", 1, false}},
	    {0x78, {"basevlq/" + std::string(145, 'm') + ".pk4", 1, false}},
	};
};

class DownloadGame : public RecordingGame {
public:
	// Records what the server passed before deciding, so a test can check the arguments even when
	// the game declines. An unset answer means false. The copy is unbounded, so a test's answer
	// text may have at most 1023 characters.
	bool ServerDownloadRequest(const char *address, const char *guid, const char *paks, char reply[1024]) override {
		seenAddress = address;
		seenGuid = guid;
		seenPaks = paks;
		calls++;
		if (!answer) {
			return false;
		}
		std::strcpy(reply, answer->c_str());
		return true;
	}
	std::optional<std::string> answer;
	std::string seenAddress, seenGuid, seenPaks;
	int calls = 0;
};

// Layout after the name: challenge, 16-bit client id, request id, game pak checksum (0 for none),
// the further checksums, then a zero that closes the list. With ended false that zero is left out,
// so the list runs into the end of the packet.
std::string Request(int challenge, uint32_t gamePak, const std::vector<uint32_t> &paks, bool ended = true) {
	std::string body = Le32(challenge) + Le16(CLIENT_ID) + Le32(REQUEST_ID) + Le32(gamePak);
	for (uint32_t pak : paks) {
		body += Le32(pak);
	}
	return Packet("downloadRequest", ended ? body + Le32(0) : body);
}

// The answer's expected bytes, from its kind on.
std::string Offered(const std::string &name, const std::string &url, int size) {
	return "\x01" + Str(name) + Str(url) + Le32(static_cast<uint32_t>(size));
}
// The byte is built by count because a "\0" literal converts to an empty string and the kind byte
// would vanish.
std::string NotOffered(const std::string &name) {
	return std::string(1, '\0') + Str(name);
}
std::string Answer(const std::string &rest) {
	return Packet("downloadInfo", Le32(REQUEST_ID) + rest);
}
// The value 2 has two meanings by position: as the first byte after the request id it announces a
// list, and where an entry's 1 or 0 would stand it ends that list. An empty list is therefore two
// bytes of 2.
const std::string LIST = "\x02";
const std::string END = "\x02";
const std::string NONE = "\x03";

class DownloadTest : public LibTest {
protected:
	void SetUp() override {
		UseLoopbackSockets();
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		server = std::make_unique<kaAsyncServer>();
		ASSERT_TRUE(server->port.InitForPort(0));
		server->active = true;
		server->UpdateTime(0);
		server->realTime = 10000;

		// OpenListener fills in listenPort, which From() puts into the made-up sender addresses.
		// That is how the server's answers end up at this socket, so no address may be built
		// before this line.
		listener = OpenListener(listenPort);
		ASSERT_GE(listener, 0);
	}
	void TearDown() override {
		close(listener);
		// The server goes before the global pointer is put back, so its destructor still runs with
		// the fake file system in place.
		server.reset();
		fileSystem = savedFileSystem;
	}

	// A different n gives the server a different requester on the same port, with its own
	// challenge and its own share of the answer limiter.
	netadr_t From(uint8_t n) const { return MakeIPv4(127, 0, 0, n, static_cast<uint16_t>(listenPort)); }

	// Hands the packet straight to the server without its leading -1, then collects the datagrams
	// that came back. The loop ends at the first failing recv, so the listener has to report an
	// empty socket instead of waiting on it.
	std::vector<std::string> Send(const netadr_t &from, const std::string &bytes) {
		kaBitMsg msg;
		msg.InitRead(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
		EXPECT_EQ(msg.ReadShort(), -1);
		server->ConnectionlessMessage(from, msg);
		std::vector<std::string> answers;
		// recv cuts a datagram to the buffer it is given, so room for two messages lets an
		// overlong answer show its real size.
		char buffer[2 * MAX_MESSAGE_SIZE];
		for (;;) {
			const ssize_t got = recv(listener, buffer, sizeof(buffer), 0);
			if (got < 0) {
				return answers;
			}
			answers.emplace_back(buffer, static_cast<size_t>(got));
		}
	}

	// A challenge for the address, left waiting for the pak list as after "pureServer".
	int PureWait(const netadr_t &from, challengeState_t state = CHALLENGE_PURE_WAIT) {
		const std::vector<std::string> answers = Send(from, Packet("challenge", Le32(CLIENT_ID)));
		EXPECT_EQ(answers.size(), 1u);
		if (answers.size() != 1) {
			return 0;
		}
		// The number sits little-endian in bytes 20 to 23 of the answer. The casts to uint8_t keep
		// bytes of 0x80 and above from spreading their sign over the others, and the top byte is
		// widened to unsigned before the shift by 24.
		const int challenge = static_cast<int>(
		    static_cast<uint8_t>(answers[0][20]) | static_cast<uint8_t>(answers[0][21]) << 8 |
		    static_cast<uint8_t>(answers[0][22]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(answers[0][23])) << 24);
		const int index = server->ValidateChallenge(from, challenge, CLIENT_ID);
		EXPECT_GE(index, 0);
		if (index >= 0) {
			// The state is written directly in place of playing through the pure check, which also
			// lets a test put the challenge into a state that must be refused.
			server->challenges[index].state = state;
		}
		return challenge;
	}

	ScopedConsoleSystems consoleSystems;
	DownloadFileSystem fs;
	DownloadGame game;
	std::unique_ptr<kaAsyncServer> server;
	int listener = -1;
	int listenPort = 0;
	ScopedServerClock clock{50000};
	kaFileSystem *savedFileSystem = nullptr;
};

TEST_F(DownloadTest, TheGameAnswerBecomesTheDownloadInfo) {
	struct Case {
		const char *name;
		uint32_t gamePak;
		std::vector<uint32_t> paks;
		std::optional<std::string> game;
		std::optional<std::string> answer; // none: nothing is sent
		// The names the game is given, game pak first, joined by semicolons. An absent or unknown
		// pak leaves an empty field, so a name's position still matches the position of its
		// address in the game's answer.
		std::string joined;
		std::vector<std::string> warnings;
	};
	const Case cases[] = {
	    {"the game offers nothing", 0x33, {0x11}, std::nullopt, Answer(NONE), "basevlq/game.pk4;basevlq/a.pk4", {}},
	    {"no game pak, two known paks, three addresses", 0, {0x11, 0x22}, "2;;http://a;http://b",
	     Answer(LIST + NotOffered("") + Offered("basevlq/a.pk4", "http://a", 1000) +
	            Offered("basevlq/b.pk4", "http://b", 2000) + END),
	     ";basevlq/a.pk4;basevlq/b.pk4", {}},
	    {"an empty first address and fewer addresses than paks", 0x33, {0x11, 0x22}, "2;;http://x",
	     Answer(LIST + NotOffered("basevlq/game.pk4") + Offered("basevlq/a.pk4", "http://x", 1000) + END),
	     "basevlq/game.pk4;basevlq/a.pk4;basevlq/b.pk4", {}},
	    {"an unknown pak is not offered even with an address", 0, {0x99, 0x22}, "2;http://g;http://x",
	     Answer(LIST + NotOffered("") + NotOffered("") + END), ";;basevlq/b.pk4",
	     {"client requested an unknown pak 0x99"}},
	    {"a known pak asked for as the game pak is unknown", 0x11, {}, "2;http://g",
	     Answer(LIST + NotOffered("") + END), "", {"client requested unknown game pak 0x11"}},
	    {"more addresses than paks", 0x33, {0x11, 0x22}, "2;a;b;c;d", Answer(NONE),
	     "basevlq/game.pk4;basevlq/a.pk4;basevlq/b.pk4", {"game returned 4 download URLs for only 3 requested paks"}},
	    {"a list kind alone is an empty list", 0, {0x11}, "2", Answer(LIST + END), ";basevlq/a.pk4", {}},
	    {"a redirect", 0, {0x11}, "1;http://example.org/get", Answer("\x01" + Str("http://example.org/get")),
	     ";basevlq/a.pk4", {}},
	    {"a redirect without its address", 0, {0x11}, "1", std::nullopt, ";basevlq/a.pk4", {}},
	    {"the none kind alone", 0, {0x11}, "3", std::nullopt, ";basevlq/a.pk4", {}},
	    {"an unknown kind with a field", 0, {0x11}, "7;x", std::nullopt, ";basevlq/a.pk4", {}},
	    {"the total stays within 32 bits", 0, {0x44, 0x44}, "2;;u;v",
	     Answer(LIST + NotOffered("") + Offered("basevlq/huge.pk4", "u", 0x7FFFFF00) + NotOffered("basevlq/huge.pk4") +
	            END),
	     ";basevlq/huge.pk4;basevlq/huge.pk4",
	     {"download response exceeds the supported total size; omitting 'basevlq/huge.pk4'"}},
	};
	uint8_t n = 2;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const netadr_t from = From(n++);
		const int challenge = PureWait(from);
		game.answer = c.game;
		game.calls = 0;
		// Cleared after the challenge exchange, so the comparison below sees just the warnings of
		// the download request.
		Common().warnings.clear();
		const std::vector<std::string> answers = Send(from, Request(challenge, c.gamePak, c.paks));
		// The game is asked once in each row, including those where its answer leads to no packet
		// at all.
		EXPECT_EQ(game.calls, 1);
		EXPECT_EQ(game.seenPaks, c.joined);
		EXPECT_EQ(game.seenAddress, std::string(Sys_NetAdrToString(from)));
		EXPECT_EQ(game.seenGuid, "");
		if (c.answer) {
			ASSERT_EQ(answers.size(), 1u);
			EXPECT_EQ(answers[0], *c.answer);
		} else {
			EXPECT_TRUE(answers.empty());
		}
		EXPECT_EQ(Common().warnings, c.warnings);
	}
}

TEST_F(DownloadTest, TheDeveloperLinesCountTheKnownPaks) {
	Common().developer = true;
	const netadr_t from = From(2);
	const int challenge = PureWait(from);
	game.answer = "2;;http://a;http://b";
	Common().Clear();
	Send(from, Request(challenge, 0, {0x11, 0x22}));
	// The count of 2 leaves out the absent game pak, although the joined names keep its empty
	// field in front. The 3000 bytes are 1000 + 2000.
	EXPECT_EQ(Common().Output(), "got download request for 2 paks - ;basevlq/a.pk4;basevlq/b.pk4\n"
	                             "download request: download 2 paks, 3000 bytes\n");
}

TEST_F(DownloadTest, OnlyAClientWaitingForThePakListIsAnswered) {
	game.answer = "2";
	struct Case {
		const char *name;
		challengeState_t state;
		// Added to the real challenge number; 1 makes a number the server did not hand out to this
		// address.
		int challengeDelta;
		bool ended;
		std::string answer; // "" none
	};
	// Just the wrong challenge is told so by a print. The wrong states and the unterminated list
	// meet silence, though the game would have answered "2".
	const Case cases[] = {
	    {"waiting for the pak list", CHALLENGE_PURE_WAIT, 0, true, Answer(LIST + END)},
	    {"challenge only", CHALLENGE_ACCEPTED, 0, true, ""},
	    {"pak list already matched", CHALLENGE_PURE_OK, 0, true, ""},
	    {"wrong challenge", CHALLENGE_PURE_WAIT, 1, true, Packet("print", Le32(4) + Str("#str_04840"))},
	    {"a list without its end", CHALLENGE_PURE_WAIT, 0, false, ""},
	};
	uint8_t n = 30;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const netadr_t from = From(n++);
		const int challenge = PureWait(from, c.state);
		const std::vector<std::string> answers = Send(from, Request(challenge + c.challengeDelta, 0, {0x11}, c.ended));
		if (c.answer.empty()) {
			EXPECT_TRUE(answers.empty());
		} else {
			ASSERT_EQ(answers.size(), 1u);
			EXPECT_EQ(answers[0], c.answer);
		}
	}

	// The limiter: the challenge took one of the four answers a second.
	const netadr_t from = From(60);
	const int challenge = PureWait(from);
	int answered = 0;
	// Nothing in the loop moves server->realTime on, so no allowance returns between requests:
	// three are answered and the last two are dropped.
	for (int i = 0; i < 5; i++) {
		answered += static_cast<int>(Send(from, Request(challenge, 0, {0x11})).size());
	}
	EXPECT_EQ(answered, 3);
}

TEST_F(DownloadTest, AtMost127FurtherPaksAreServed) {
	game.answer = "2";
	const netadr_t from = From(2);
	const int challenge = PureWait(from);
	// The challenge, this request and the next one make three packets from one address, within the
	// limiter's four. The silence that follows for 128 paks therefore comes from the count, as the
	// warning confirms.
	EXPECT_EQ(Send(from, Request(challenge, 0, std::vector<uint32_t>(127, 0x11))).size(), 1u);
	Common().warnings.clear();
	game.calls = 0;
	EXPECT_TRUE(Send(from, Request(challenge, 0, std::vector<uint32_t>(128, 0x11))).empty());
	// The count is refused before the game is asked, and no shortened list is served.
	EXPECT_EQ(game.calls, 0);
	EXPECT_EQ(Common().warnings, std::vector<std::string>{"client requested too many download paks"});
}

TEST_F(DownloadTest, TheAnswerStopsWhereTheNextEntryWouldLeaveUnderSixBytes) {
	// The head, the game pak's empty entry and 16 entries of 1012 bytes take 16214 bytes; a last
	// entry of 164 bytes leaves exactly 6 of the 16384 free, one of 165 bytes only 5.
	struct Case {
		uint32_t last;
		bool written;
	};
	const Case cases[] = {{0x77, true}, {0x78, false}};
	uint8_t n = 2;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.written);
		std::vector<uint32_t> paks(16, 0x66);
		paks.push_back(c.last);
		// A short pak behind the critical one. Its entry without an address would take 15 bytes
		// and fit easily after the first 16, so its absence in the 0x78 row shows that writing
		// stops at the first entry that does not fit and does not skip ahead.
		paks.push_back(0x11);
		std::string reply = "2;";
		for (size_t i = 0; i < paks.size(); i++) {
			// 18 addresses for 18 paks, but the first belongs to the absent game pak. The 16 long
			// names and the critical pak get one, and the last pak gets none.
			reply += "u;";
		}
		reply.pop_back();
		game.answer = reply;
		const netadr_t from = From(n++);
		const int challenge = PureWait(from);
		const std::vector<std::string> answers = Send(from, Request(challenge, 0, paks));
		ASSERT_EQ(answers.size(), 1u);

		std::string expected = Answer(LIST + NotOffered(""));
		for (int i = 0; i < 16; i++) {
			expected += Offered(longName, "u", 1);
		}
		if (c.written) {
			expected += Offered(fs.paks[c.last].name, "u", 1);
		}
		expected += END;
		EXPECT_EQ(answers[0].size(), expected.size());
		// Compared as a bool so that a mismatch does not print two binary strings of about 16 KB;
		// the size check above gives the first hint.
		EXPECT_TRUE(answers[0] == expected);
		// 16214 + 164 bytes and the closing byte make 16379, which is exactly 16384 - 5, the
		// largest answer this rule allows.
		EXPECT_LE(answers[0].size(), static_cast<size_t>(MAX_MESSAGE_SIZE - 5));
	}
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
