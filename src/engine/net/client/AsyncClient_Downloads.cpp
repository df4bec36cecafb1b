// Pure lists on the client, download requests and offers, and the pak downloads.

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/common/Common.h"
#include "engine/cvars/CVarSystem.h"
#include "engine/cvars/CmdSystem.h"
#include "engine/files/File.h"
#include "engine/files/FileSystem.h"
#include "engine/files/URLPolicy.h"
#include "engine/net/AsyncNetwork.h"
#include "engine/net/client/AsyncClient.h"
#include "engine/session/Session.h"
#include "engine/session/SessionLocal.h"
#include "lib/bitmsg/BitMsg.h"
#include "lib/dict/LangDict.h"
#include "lib/strings/Str.h"
#include "platform/Sys.h"

namespace {

// Kind of offer: a page carries one URL to show to the player, a list carries entries for the
// requested paks.
constexpr int DOWNLOAD_INFO_PAGE = 1;
constexpr int DOWNLOAD_INFO_LIST = 2;
// The byte that opens a list entry. "Not offered" is followed by a name, "offered" by a path, a
// URL and a size, and "end" closes the list.
constexpr int DOWNLOAD_ENTRY_NOT_OFFERED = 0;
constexpr int DOWNLOAD_ENTRY_OFFERED = 1;
constexpr int DOWNLOAD_ENTRY_END = 2;
// Bytes copied per step from the temporary file to its destination, which keeps memory use flat
// however large the pak is.
constexpr int COPY_CHUNK = 1048576;

// The progress box keeps the network running while a pak arrives, and that frame comes back here.
std::atomic<bool> handlingDownloads{false};

const char *Localized(const char *key) {
	const kaLangDict *dict = common->GetLanguageDict();
	return dict != nullptr ? dict->GetString(key) : key;
}

// One value for a directive of a translated text.
struct langArg_t {
	// The constructors are implicit so that callers can write mixed lists such as {numMissing,
	// missingText.c_str()}. Text is held by pointer, not copied, and must live until the
	// formatting call returns.
	langArg_t(int v) : isText(false), number(v), text(nullptr) {}
	langArg_t(const char *t) : isText(true), number(0), text(t) {}
	bool isText;
	int number;
	const char *text;
};

// The translated text of key with its directives filled in order. Translations are data: a
// directive whose kind does not match its value gets the value's plain text instead, so no
// translation can make the formatting read the wrong type.
kaStr FormatLocalized(const char *key, std::initializer_list<langArg_t> args) {
	// Walks the format one character at a time. "%s: %d" with {"a.pk4", 3} gives "a.pk4: 3", while
	// "%d" meeting a text value gives the text itself. Directives left when the values run out are
	// dropped, and surplus values go unused.
	const char *format = Localized(key);
	kaStr out;
	const langArg_t *next = args.begin();
	for (const char *c = format; *c != '\0'; c++) {
		if (*c != '%') {
			out.Append(*c);
			continue;
		}
		if (c[1] == '%') {
			out.Append('%');
			c++;
			continue;
		}
		const char *spec = c + 1;
		// Skips flags, width and precision to reach the conversion letter. A '*' is not in the
		// set, so it is taken as the letter, matches no kind, and cannot make snprintf read an
		// argument that was not passed.
		while (*spec != '\0' && std::strchr("-+ #0123456789.", *spec) != nullptr) {
			spec++;
		}
		if (*spec == '\0') {
			break;
		}
		const char conversion = *spec;
		char directive[32];
		// Counts the percent sign and the letter too: "%5d" has spec two past c, so the length is
		// 3. A directive of 32 characters or more leaves no room for the terminator and falls back
		// to the plain value.
		const int specLength = static_cast<int>(spec - c) + 1;
		if (next != args.end()) {
			char piece[1200];
			piece[0] = '\0';
			const bool fits = specLength < static_cast<int>(sizeof(directive));
			if (fits) {
				std::memcpy(directive, c, static_cast<size_t>(specLength));
				directive[specLength] = '\0';
			}
			if (fits && next->isText && conversion == 's') {
				std::snprintf(piece, sizeof(piece), directive, next->text);
			} else if (fits && !next->isText && std::strchr("diuxXc", conversion) != nullptr) {
				std::snprintf(piece, sizeof(piece), directive, next->number);
			} else if (next->isText) {
				kaStr::Copynz(piece, next->text, sizeof(piece));
			} else {
				std::snprintf(piece, sizeof(piece), "%d", next->number);
			}
			out.Append(piece);
			++next;
		}
		// Leaves c on the conversion letter, and the loop's own increment steps past it.
		c = spec;
	}
	return out;
}

// The command runs before this returns, so a disconnect issued here is done before the caller's
// next step, such as a message box or a state change.
void ExecuteNow(const char *text) {
	if (cmdSystem != nullptr) {
		cmdSystem->BufferCommandText(CMD_EXEC_NOW, text);
	}
}

// "yes" is what a yes/no box hands back on acceptance, and AnsweredYes tests for it as non-empty
// text. Without a session the result is null, which counts as a no.
const char *ShowBox(msgBoxType_t type, const char *text, const char *title) {
	if (session == nullptr) {
		return nullptr;
	}
	return session->MessageBox(type, text, title, true, type == MSGBOX_YES_NO ? "yes" : nullptr, nullptr, false);
}

bool AnsweredYes(const char *answer) {
	return answer != nullptr && answer[0] != '\0';
}

// Windows reserves these names whatever extension follows, so only the part before the first dot
// is compared. "con.pk4" matches, while "console.pk4" has a stem of 7 characters and does not.
bool IsReservedDeviceName(const char *component) {
	int stem = 0;
	while (component[stem] != '\0' && component[stem] != '.') {
		stem++;
	}
	static const char *const plain[] = {"CON", "PRN", "AUX", "NUL"};
	if (stem == 3) {
		for (const char *name : plain) {
			if (kaStr::Icmpn(component, name, 3) == 0) {
				return true;
			}
		}
		return false;
	}
	if (stem != 4 && stem != 5) {
		return false;
	}
	if (kaStr::Icmpn(component, "COM", 3) != 0 && kaStr::Icmpn(component, "LPT", 3) != 0) {
		return false;
	}
	const unsigned char *digit = reinterpret_cast<const unsigned char *>(component) + 3;
	// Windows also accepts superscript 1, 2 and 3 as port digits. They are single bytes in Latin-1
	// but follow a 0xC2 byte in UTF-8, which is why a stem of 5 is considered as well as one of 4.
	const auto superscript = [](unsigned char b) { return b == 0xB9 || b == 0xB2 || b == 0xB3; };
	if (stem == 4) {
		return (digit[0] >= '1' && digit[0] <= '9') || superscript(digit[0]);
	}
	return digit[0] == 0xC2 && superscript(digit[1]);
}

// A pak path a server may name: relative, portable to every platform's file names, no device
// names, and a ".pk4" at the end.
bool IsSafeDownloadPakPath(const char *path) {
	if (path == nullptr || path[0] == '\0' || path[0] == '/' || path[0] == '\\' || path[0] == ':') {
		return false;
	}
	const size_t length = std::strlen(path);
	// Five characters is the shortest possible name: one character and the extension.
	if (length < 5 || kaStr::Icmp(path + length - 4, ".pk4") != 0) {
		return false;
	}
	const char *component = path;
	for (;;) {
		const char *end = std::strchr(component, '/');
		const size_t size = end != nullptr ? static_cast<size_t>(end - component) : std::strlen(component);
		// An empty component catches "a//b" and a trailing slash. The final-dot test catches "."
		// and "..", so a path cannot climb out of its root, and also names that Windows would
		// shorten by dropping trailing dots or spaces.
		if (size == 0 || component[0] == ' ' || component[size - 1] == ' ' || component[size - 1] == '.') {
			return false;
		}
		for (size_t i = 0; i < size; i++) {
			const unsigned char c = static_cast<unsigned char>(component[i]);
			// The range test has to come first: strchr finds the terminator when asked for a zero
			// byte, though here c is already 32 or more. The colon in the set rules out drive
			// letters.
			if (c < 32 || std::strchr("\"*:<>?|\\", c) != nullptr) {
				return false;
			}
		}
		kaStr piece;
		piece.Append(component, static_cast<int>(size));
		if (IsReservedDeviceName(piece.c_str())) {
			return false;
		}
		if (end == nullptr) {
			// Reached when the last component has passed too. "maps/town.pk4" is checked as "maps"
			// and then "town.pk4", while "maps/../town.pk4" stops at "..".
			return true;
		}
		component = end + 1;
	}
}

} // namespace

// Reads the zero-terminated list and the game pak checksum, gives them to the file system and acts
// on its reply. True lets the caller answer with its own list. False means the list was dropped or
// a restart, download request, reconnect or disconnect took over, so the caller must send no
// answer.
bool kaAsyncClient::ValidatePureServerChecksums(const netadr_t from, const kaBitMsg &msg) {
	int inChecksums[MAX_PURE_PAKS] = {};
	int numChecksums = 0;
	for (;;) {
		// Stopping here keeps at least one zero after the last checksum, so the array is still
		// terminated when it goes to the file system.
		if (numChecksums == MAX_PURE_PAKS - 1) {
			common->Warning("MAX_PURE_PAKS ( %d ) exceeded in kaAsyncClient::ProcessPureMessage\n", MAX_PURE_PAKS);
			return false;
		}
		const int checksum = msg.ReadLong();
		// Tested before the value is used, so that a failed read is not taken for the end marker
		// or for a checksum.
		if (msg.IsReadOverflowed()) {
			common->Warning("server sent a pure list without its end; ignoring the list");
			return false;
		}
		if (checksum == 0) {
			break;
		}
		for (int i = 0; i < numChecksums; i++) {
			if (inChecksums[i] == checksum) {
				common->Warning("server sent pak checksum 0x%x twice in its pure list; ignoring the list",
				                static_cast<unsigned>(checksum));
				return false;
			}
		}
		inChecksums[numChecksums++] = checksum;
	}
	const int gamePakChecksum = msg.ReadLong();
	if (msg.IsReadOverflowed()) {
		common->Warning("server sent a pure list without its end; ignoring the list");
		return false;
	}
	if (fileSystem == nullptr) {
		return false;
	}

	int missingChecksums[MAX_PURE_PAKS] = {};
	int missingGamePak = 0;
	const pureReply_t reply =
	    fileSystem->SetPureServerChecksums(inChecksums, gamePakChecksum, missingChecksums, &missingGamePak);
	const char *fromText = Sys_NetAdrToString(from);
	bool restart = reply == pureReplyRestart;
	if (reply == pureReplyOk) {
		if (!fileSystem->TakePureImageCacheEviction()) {
			return true;
		}
		// No renderer here can reload the generated images the pure list evicted.
		common->Printf("Cached images could not be reloaded for the pure server; restarting\n");
		restart = true;
	}
	if (restart) {
		// The order matters: disconnect first, then set the state so the disconnect cannot
		// overwrite it, and store the checksums before the reload that needs them.
		ExecuteNow("disconnect\n");
		clientState = CS_PURERESTART;
		fileSystem->SetRestartChecksums(inChecksums, gamePakChecksum);
		ExecuteNow("reloadEngine\n");
		return false;
	}
	if (reply == pureReplyMissing) {
		int numMissing = 0;
		kaStr missingText;
		// Zero ends the list of missing paks, and the index bound holds even if no zero is found.
		while (numMissing < MAX_PURE_PAKS - 1 && missingChecksums[numMissing] != 0) {
			missingText += va("0x%x ", static_cast<unsigned>(missingChecksums[numMissing]));
			numMissing++;
		}
		// With downloads turned off, the player is told which paks are missing and the connection
		// ends.
		if (net_clientDownload.GetInteger() == 0) {
			kaStr message = FormatLocalized("#str_07210", {fromText});
			if (numMissing > 0) {
				message += FormatLocalized("#str_06751", {numMissing, missingText.c_str()});
			}
			if (missingGamePak != 0) {
				message += FormatLocalized("#str_06750", {missingGamePak});
			}
			common->Printf("%s\n", message.c_str());
			ExecuteNow("disconnect\n");
			ShowBox(MSGBOX_ACCEPT, message.c_str(), Localized("#str_06735"));
			return false;
		}
		if (clientState >= CS_CONNECTED) {
			// During a game the paks are fetched in the next handshake.
			ExecuteNow("reconnect\n");
			return false;
		}
		common->DPrintf("missing %d paks: %s\n", numMissing + (missingGamePak != 0 ? 1 : 0), missingText.c_str());
		if (missingGamePak != 0) {
			common->DPrintf("game code pak: 0x%x\n", static_cast<unsigned>(missingGamePak));
		}
		// A repeated pure list gets the same id back, so a duplicate message resends the same
		// request instead of starting another.
		const int requestId = GetDownloadRequest(missingChecksums, numMissing, missingGamePak);
		if (requestId == -1) {
			common->Warning("OS secure random unavailable; download request cancelled");
			return false;
		}
		uint8_t buffer[MAX_MESSAGE_SIZE];
		kaBitMsg out;
		out.InitWrite(buffer, sizeof(buffer));
		out.WriteShort(-1);
		out.WriteString("downloadRequest");
		out.WriteLong(serverChallenge);
		out.WriteShort(static_cast<short>(clientId));
		out.WriteLong(requestId);
		// Slot 0 is the game pak and is sent even when it is 0. Two missing paks 0x11 and 0x22
		// without a game pak go out as 0, 0x11, 0x22 and the closing 0, so the first zero is not
		// the end.
		for (int i = 0; i < downloadRequestCount; i++) {
			out.WriteLong(static_cast<int>(downloadRequestChecksums[i]));
		}
		out.WriteLong(0);
		clientPort.SendPacket(from, out.GetReadData(), out.GetSize());
		return false;
	}
	if (reply == pureReplyNoGameCode) {
		common->Printf("%s", FormatLocalized("#str_07211", {fromText}).c_str());
		ExecuteNow("disconnect\n");
		return false;
	}
	return true;
}

// The handshake form of the pure check, answered with a connectionless packet that carries the
// server's challenge. ProcessReliableMessagePure does the same during a game.
void kaAsyncClient::ProcessPureMessage(const netadr_t from, const kaBitMsg &msg) {
	if (clientState != CS_CONNECTING) {
		common->Printf("clientState != CS_CONNECTING, pure msg ignored\n");
		return;
	}
	if (!ValidatePureServerChecksums(from, msg)) {
		return;
	}
	int checksums[MAX_PURE_PAKS] = {};
	int gamePakChecksum = 0;
	// The answer is read back from the file system rather than echoed from the message, so it
	// reports the paks in force here.
	fileSystem->GetPureServerChecksums(checksums, -1, &gamePakChecksum);
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg out;
	out.InitWrite(buffer, sizeof(buffer));
	out.WriteShort(-1);
	out.WriteString("pureClient");
	out.WriteLong(serverChallenge);
	out.WriteShort(static_cast<short>(clientId));
	for (int i = 0; i < MAX_PURE_PAKS - 1 && checksums[i] != 0; i++) {
		out.WriteLong(checksums[i]);
	}
	out.WriteLong(0);
	out.WriteLong(gamePakChecksum);
	clientPort.SendPacket(from, out.GetReadData(), out.GetSize());
}

// The in-game form of the pure check. It is tied to the current game by gameInitId instead of the
// challenge, and the answer goes through the reliable channel.
void kaAsyncClient::ProcessReliableMessagePure(const kaBitMsg &msg) {
	if (session != nullptr) {
		session->SetGUI(nullptr, nullptr);
	}
	const int inGameInitId = msg.ReadLong();
	if (msg.IsReadOverflowed() || inGameInitId != gameInitId) {
		common->DPrintf("ignoring pure server checksum from an outdated gameInitId (%d)\n", inGameInitId);
		return;
	}
	if (!ValidatePureServerChecksums(serverAddress, msg)) {
		return;
	}
	if (net_verbose.GetInteger() != 0) {
		common->Printf("received new pure server info. ExecuteMapChange and report back\n");
	}
	// Runs before the checksums are read back, so the answer describes the paks in use after the
	// map change.
	sessLocal.ExecuteMapChange(true);

	int checksums[MAX_PURE_PAKS] = {};
	int gamePakChecksum = 0;
	fileSystem->GetPureServerChecksums(checksums, -1, &gamePakChecksum);
	uint8_t buffer[MAX_MESSAGE_SIZE];
	kaBitMsg out;
	out.InitWrite(buffer, sizeof(buffer));
	out.WriteByte(CLIENT_RELIABLE_MESSAGE_PURESERVER);
	out.WriteLong(gameInitId);
	for (int i = 0; i < MAX_PURE_PAKS - 1 && checksums[i] != 0; i++) {
		out.WriteLong(checksums[i]);
	}
	out.WriteLong(0);
	out.WriteLong(gamePakChecksum);
	// A full queue means the answer cannot be delivered, so the connection is given up. The
	// disconnect is queued, not run in the middle of message handling.
	if (!channel.SendReliableMessage(out)) {
		common->Warning("client->server reliable message queue overflowed, disconnecting");
		if (cmdSystem != nullptr) {
			cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "disconnect\n");
		}
	}
}

// Returns the id of the pending request when the same paks are asked for again, otherwise records
// a new one under a random id. Slot 0 holds the game pak and the rest follow, so a count of 2 is
// stored as 3. A result of -1 means that no random id could be drawn.
int kaAsyncClient::GetDownloadRequest(const int *checksums, int count, int gamePak) {
	bool mayReuse = true;
	if (count < 0) {
		common->Warning("download request checksum count %d exceeds storage capacity %d", count, 0);
		count = 0;
		// A corrected count no longer describes what the caller asked for, so it must not be
		// matched against the pending request.
		mayReuse = false;
	} else if (count >= MAX_PURE_PAKS) {
		common->Warning("download request checksum count %d exceeds storage capacity %d", count, MAX_PURE_PAKS - 1);
		count = MAX_PURE_PAKS - 1;
		mayReuse = false;
	}
	if (checksums == nullptr) {
		count = 0;
	}
	// A pure list repeated while its request is unanswered asks for the same paks; a shorter or
	// longer list is another request.
	if (mayReuse && downloadRequestId != -1 && downloadRequestCount == count + 1 &&
	    downloadRequestChecksums[0] == static_cast<uint32_t>(gamePak)) {
		bool same = true;
		for (int i = 0; i < count && same; i++) {
			same = downloadRequestChecksums[i + 1] == static_cast<uint32_t>(checksums[i]);
		}
		if (same) {
			return downloadRequestId;
		}
	}
	// Cleared before the id is drawn, so a failure leaves nothing of the previous request behind.
	std::memset(downloadRequestChecksums, 0, sizeof(downloadRequestChecksums));
	int32_t id = 0;
	if (!kaAsyncClient::secureRandom(&id, sizeof(id))) {
		downloadRequestId = -1;
		downloadRequestCount = -1;
		return -1;
	}
	downloadRequestChecksums[0] = static_cast<uint32_t>(gamePak);
	for (int i = 0; i < count; i++) {
		downloadRequestChecksums[i + 1] = static_cast<uint32_t>(checksums[i]);
	}
	// -1 means no request.
	downloadRequestId = id == -1 ? 0 : id;
	// One more than count, for the game pak in slot 0. The reuse test above compares against the
	// same sum.
	downloadRequestCount = count + 1;
	return downloadRequestId;
}

// Turns the server's offer into entries of dlList, which HandleDownloads later fetches. A bad
// entry or a "no" from the player empties the list, so a list left filled is the go-ahead to
// download.
void kaAsyncClient::ProcessDownloadInfoMessage(const netadr_t, const kaBitMsg &msg) {
	const int srvDlRequest = msg.ReadLong();
	const int infoType = msg.ReadByte();
	if (msg.IsReadOverflowed()) {
		common->Warning("server sent a download offer without its kind, ignored");
		return;
	}
	// The explicit -1 test is needed because a server sending -1 would otherwise match the "no
	// request" value.
	if (downloadRequestId == -1 || srvDlRequest != downloadRequestId) {
		common->Warning("bad download id from server, ignored");
		return;
	}
	// The id is used up here, so a second offer for the same request is ignored.
	downloadRequestId = -1;

	if (infoType == DOWNLOAD_INFO_PAGE) {
		char page[MAX_DOWNLOAD_PATH];
		msg.ReadString(page, sizeof(page));
		ExecuteNow("disconnect\n");
		if (!kaURLPolicy::IsAllowedHTTPURL(page)) {
			common->Warning("server supplied an invalid download information URL; request ignored");
			return;
		}
		const char *answer = ShowBox(MSGBOX_YES_NO, FormatLocalized("#str_07217", {page}).c_str(), Localized("#str_07218"));
		if (AnsweredYes(answer) && sys != nullptr) {
			sys->OpenURL(page, true);
		}
		return;
	}
	ExecuteNow("disconnect\n");
	if (infoType != DOWNLOAD_INFO_LIST) {
		ShowBox(MSGBOX_ACCEPT, Localized("#str_07223"), Localized("#str_07218"));
		return;
	}
	// Entries still in the list belong to downloads under way, and mixing in new ones would upset
	// their sizes and order.
	if (dlList.Num() != 0) {
		common->Warning("tried to process a download list while already busy downloading things");
		return;
	}
	if (downloadRequestCount > MAX_PURE_PAKS) {
		common->Warning("bad download count %d from pending request", downloadRequestCount);
		return;
	}

	dlList.SetGrowthStep(16);
	int64_t total = 0;
	totalDlSize = 0;
	bool allOffered = true;
	bool gameCodeOffered = false;
	// Entries arrive in the order of the request, so i also indexes downloadRequestChecksums and
	// entry 0 is the game pak.
	for (int i = 0;; i++) {
		const int entry = msg.ReadByte();
		if (msg.IsReadOverflowed()) {
			common->Warning("server sent a download list without its end; download list ignored");
			dlList.Clear();
			return;
		}
		if (entry == DOWNLOAD_ENTRY_END) {
			bool complete = false;
			// With 3 paks requested and the end marker at i = 2, one file was left out and the
			// offer counts as incomplete.
			if (i < downloadRequestCount) {
				common->Printf("%d files were ignored by the server\n", downloadRequestCount - i);
			} else {
				complete = allOffered;
			}
			kaStr sizeText;
			sizeText.BestUnit("%.2f", static_cast<float>(totalDlSize), MEASURE_SIZE);
			ExecuteNow("disconnect\n");
			if (totalDlSize == 0) {
				dlList.Clear();
				ShowBox(MSGBOX_ACCEPT, Localized("#str_07219"), Localized("#str_07218"));
				return;
			}
			// Game code is confirmed by the player whatever net_clientDownload says. If the offer
			// is also complete, that one answer is enough.
			if (gameCodeOffered) {
				if (!AnsweredYes(ShowBox(MSGBOX_YES_NO, Localized("#str_07220"), Localized("#str_07221")))) {
					dlList.Clear();
					return;
				}
				if (complete) {
					return;
				}
			} else if (complete) {
				// The value 1 asks before a complete download; other non-zero values start it
				// without a question.
				if (net_clientDownload.GetInteger() == 1 &&
				    !AnsweredYes(ShowBox(MSGBOX_YES_NO, FormatLocalized("#str_07224", {sizeText.c_str()}).c_str(),
				                         Localized("#str_07218")))) {
					dlList.Clear();
				}
				return;
			}
			// Incomplete offers end up here and are always put to the player, even right after a
			// "yes" to the game code question.
			if (!AnsweredYes(ShowBox(MSGBOX_YES_NO, FormatLocalized("#str_07222", {sizeText.c_str()}).c_str(),
			                         Localized("#str_07218")))) {
				dlList.Clear();
			}
			return;
		}
		if (i >= downloadRequestCount) {
			common->Warning("server sent more download entries than requested");
			dlList.Clear();
			return;
		}
		const int requested = static_cast<int>(downloadRequestChecksums[i]);
		if (entry == DOWNLOAD_ENTRY_NOT_OFFERED) {
			char name[MAX_DOWNLOAD_PATH];
			msg.ReadString(name, sizeof(name));
			// Kept as an entry with an empty url, which is how HandleDownloads knows to skip it.
			pakDlEntry_t &added = dlList.Alloc();
			added.url = "";
			added.filename = name;
			added.size = 0;
			added.checksum = requested;
			// A zero in slot 0 means no game pak was requested, so its "not offered" entry does
			// not make the offer incomplete.
			if (i > 0 || downloadRequestChecksums[0] != 0) {
				common->Printf("no download offered for %s ( 0x%x )\n", name, static_cast<unsigned>(requested));
				allOffered = false;
			}
			continue;
		}
		if (entry != DOWNLOAD_ENTRY_OFFERED) {
			common->Warning("server sent invalid download entry type %d", entry);
			dlList.Clear();
			return;
		}
		if (i == 0) {
			gameCodeOffered = true;
		}
		// One byte more than a path may hold, so a longer one is refused rather than cut to another.
		char path[MAX_DOWNLOAD_PATH + 1];
		const int pathLength = msg.ReadString(path, sizeof(path));
		if (pathLength >= MAX_DOWNLOAD_PATH || !IsSafeDownloadPakPath(path)) {
			common->Warning("server sent unsafe download path '%s'; download list ignored", path);
			dlList.Clear();
			return;
		}
		char url[kaURLPolicy::MAX_URL_LENGTH + 1];
		msg.ReadString(url, sizeof(url));
		if (!kaURLPolicy::IsAllowedHTTPURL(url)) {
			common->Warning("server supplied a package URL outside the bounded HTTP/HTTPS policy; download list ignored");
			dlList.Clear();
			return;
		}
		const int size = msg.ReadLong();
		// The sum is kept in 64 bits and must fit an int: 2000000000 plus 200000000 is over
		// 2147483647, so the list is refused before totalDlSize could overflow.
		if (msg.IsReadOverflowed() || size <= 0 || total + size > INT_MAX) {
			common->Warning("server sent invalid download size %d for '%s'; download list ignored", size, path);
			dlList.Clear();
			return;
		}
		pakDlEntry_t &added = dlList.Alloc();
		added.url = url;
		added.filename = path;
		added.size = size;
		added.checksum = requested;
		total += size;
		totalDlSize = static_cast<int>(total);
		common->Printf("download %s from %s ( 0x%x )\n", path, url, static_cast<unsigned>(requested));
	}
}

// Fetches the paks of dlList one after another: download to a temporary file, copy under the save
// path, add to the file system, compare checksums. The first failure empties the list and stops,
// and a finished list ends in a reconnect.
void kaAsyncClient::HandleDownloads() {
	// While completed is false a transfer still owns backgroundDownload, so nothing may be
	// started. The acquire load pairs with the release store made when a request is set up.
	if (!backgroundDownload.completed.load(std::memory_order_acquire) || dlList.Num() == 0) {
		return;
	}
	// A nested pass would reuse the request under way and start the same pak again.
	if (handlingDownloads.exchange(true)) {
		return;
	}
	// The destructor clears the flag on every way out. A return that left it set would block all
	// later downloads.
	struct release_t {
		~release_t() { handlingDownloads.store(false); }
	} release;
	if (fileSystem == nullptr) {
		dlList.Clear();
		return;
	}
	currentDlSize = 0;
	// Entries the server offered nothing for are skipped, so they take no place in the counts.
	int numPaks = 0;
	for (int i = 0; i < dlList.Num(); i++) {
		numPaks += dlList[i].url.Length() > 0 ? 1 : 0;
	}
	int pakNumber = 1;
	std::vector<uint8_t> chunk;

	// The common end of a failed download: closes the temporary file, drops the remaining entries
	// and tells the player.
	const auto failed = [this](kaFile *temporary) {
		if (temporary != nullptr) {
			fileSystem->CloseFile(temporary);
		}
		dlList.Clear();
		ShowBox(MSGBOX_ACCEPT, Localized("#str_07215"), Localized("#str_07216"));
	};

	while (dlList.Num() != 0) {
		// A copy rather than a reference, because the progress box runs network frames and the
		// values are needed long after it returns.
		const pakDlEntry_t entry = dlList[0];
		if (entry.url.Length() == 0) {
			dlList.RemoveIndex(0);
			if (dlList.Num() == 0) {
				break;
			}
			continue;
		}
		common->Printf("start download for %s\n", entry.url.c_str());
		kaFile *temporary = fileSystem->MakeTemporaryFile();
		if (temporary == nullptr) {
			common->Warning("could not create temporary file");
			dlList.Clear();
			return;
		}

		backgroundDownload.next = nullptr;
		backgroundDownload.opcode = BACKGROUND_DOWNLOAD_URL;
		backgroundDownload.f = temporary;
		backgroundDownload.url = entry.url;
		backgroundDownload.error[0] = '\0';
		backgroundDownload.expectedSize = entry.size;
		backgroundDownload.total.store(entry.size);
		backgroundDownload.received.store(0);
		backgroundDownload.statusCode.store(0);
		backgroundDownload.state.store(0);
		// Stored last and with release order, so a thread that sees false also sees the fields
		// written above.
		backgroundDownload.completed.store(false, std::memory_order_release);
		fileSystem->BackgroundDownload(&backgroundDownload);

		kaStr title = Localized("#str_07213");
		// The name is spliced in by hand rather than used with a format call. The first "%s" is
		// cut out, which is what the + 2 skips, and a title without one gets the name appended.
		const int placeholder = title.Find("%s");
		if (placeholder >= 0) {
			kaStr filled;
			filled.Append(title.c_str(), placeholder);
			filled += entry.filename;
			filled += title.c_str() + placeholder + 2;
			title = filled;
		} else {
			title += " ";
			title += entry.filename;
		}
		if (numPaks > 1) {
			title += va(" (%d/%d)", pakNumber, numPaks);
		}
		int progressStart = 0;
		int progressEnd = 100;
		if (totalDlSize > 0) {
			// Each pak gets its share of the whole bar. With 400 bytes in total, 100 done and a
			// pak of 200, it runs from 25 to 75.
			progressStart = static_cast<int>(static_cast<float>(currentDlSize) * 100.0f / static_cast<float>(totalDlSize));
			progressEnd = static_cast<int>(static_cast<float>(currentDlSize + entry.size) * 100.0f /
			                               static_cast<float>(totalDlSize));
		}
		if (session != nullptr) {
			session->DownloadProgressBox(&backgroundDownload, title.c_str(), progressStart, progressEnd);
		}

		// Completion alone is not success: a failed or aborted transfer must also be ruled out
		// before the temporary file is used.
		const bool done = backgroundDownload.completed.load(std::memory_order_acquire) &&
		                  backgroundDownload.state.load() != BACKGROUND_STATE_FAILED &&
		                  backgroundDownload.state.load() != BACKGROUND_STATE_ABORT;
		if (!done) {
			common->Warning("download failed: %s", entry.url.c_str());
			if (backgroundDownload.error[0] != '\0') {
				common->Warning("curl error: %s", backgroundDownload.error);
			}
			failed(temporary);
			return;
		}
		common->Printf("file downloaded\n");

		kaStr destination = cvarSystem != nullptr ? cvarSystem->GetCVarString("fs_savepath") : "";
		destination.AppendPath(entry.filename.c_str());
		// A file already at the destination is never overwritten; the download counts as failed
		// instead.
		if (kaFile *existing = fileSystem->OpenExplicitFileRead(destination.c_str())) {
			fileSystem->CloseFile(existing);
			common->Warning("refusing to replace existing download destination '%s'", destination.c_str());
			failed(temporary);
			return;
		}
		fileSystem->CreateOSPath(destination.c_str());
		kaFile *saved = fileSystem->OpenExplicitFileWrite(destination.c_str());
		if (saved == nullptr) {
			common->Warning("could not open download destination '%s'", destination.c_str());
			failed(temporary);
			return;
		}

		// A full disk or a short temporary file is a failed download: nothing half written stays
		// behind to block the next attempt.
		chunk.resize(COPY_CHUNK);
		const int length = temporary->Length();
		temporary->Seek(0, FS_SEEK_SET);
		bool copied = true;
		for (int position = 0; position < length;) {
			// The last step takes what is left: 2500000 bytes are copied as 1048576, 1048576 and
			// 402848.
			const int want = length - position < COPY_CHUNK ? length - position : COPY_CHUNK;
			const int got = temporary->Read(chunk.data(), want);
			if (got != want) {
				common->Warning("short read %d of %d in kaFileSystem::HandleDownload", got, want);
				copied = false;
				break;
			}
			const int written = saved->Write(chunk.data(), want);
			if (written != want) {
				common->Warning("short write %d of %d in kaFileSystem::HandleDownload", written, want);
				copied = false;
				break;
			}
			position += want;
		}
		// Closed before a possible removal, since Windows commonly refuses to delete an open file.
		fileSystem->CloseFile(saved);
		if (!copied) {
			fileSystem->RemoveExplicitFile(destination.c_str());
			failed(temporary);
			return;
		}
		fileSystem->CloseFile(temporary);
		common->Printf("saved as %s\n", destination.c_str());

		// The pak is checked by the checksum the file system computes when adding it, against the
		// one the server listed. Zero counts as a failure to add.
		const uint32_t checksum = fileSystem->AddZipFile(entry.filename.c_str());
		if (checksum == 0 || checksum != static_cast<uint32_t>(entry.checksum)) {
			const kaStr text = FormatLocalized("#str_07214", {static_cast<int>(checksum), entry.checksum});
			if (session != nullptr) {
				session->MessageBox(MSGBOX_ACCEPT, text.c_str(), "Download failed", true, nullptr, nullptr, false);
			}
			// Removed so that the rejected pak does not trip the existing-file test on the next
			// attempt.
			fileSystem->RemoveExplicitFile(destination.c_str());
			dlList.Clear();
			return;
		}
		// Advances the start of the next pak's progress range, and only after this pak was
		// accepted.
		currentDlSize += entry.size;
		pakNumber++;
		dlList.RemoveIndex(0);
	}
	// The new handshake finds the paks present.
	if (cmdSystem != nullptr) {
		// Queued, so it runs after this method has returned and the busy flag is clear.
		cmdSystem->BufferCommandText(CMD_EXEC_APPEND, "reconnect\n");
	}
}
