// Pure-server lists from a peer: arbitrary checksums and game-code tokens are matched against a
// fixed chain of archives, kept for a pure restart and asked for as downloads. The lists arrive in
// arrays of exactly MAX_PURE_PAKS slots, terminated or not, so reading or writing past one is seen
// by the sanitizer; every answer must stay within what the protocol allows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>
#include <zip.h>

#include "FuzzSupport.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/cvars/CVar.h"

namespace {

struct fixturePak_t {
	const char *relative;
	std::vector<std::pair<const char *, const char *>> members;
	bool addon;
};

// Archives that always, sometimes and never enter a pure list, one that carries game code and an
// add-on archive kept off the chain.
const fixturePak_t fixturePaks[] = {
	{"base/pak001.pk4", {{"maps/a.map", "a"}, {"guis/a.gui", "g"}}, false},
	{"base/pak002.pk4", {{"maps/b.map", "b"}}, false},
	{"base/models.pk4", {{"models/m.lwo", "m"}}, false},
	{"base/ui.pk4", {{"guis/", ""}, {"guis/menu.gui", "x"}, {"strings/english.lang", "l"}}, false},
	{"base/gamecode.pk4", {{"binary.conf", "1"}, {"game.so", "elf"}}, false},
	{"baseold/other.pk4", {{"maps/o.map", "o"}}, false},
	{"base/addon.pk4", {{"addon.conf", ""}, {"maps/d.map", "d"}}, true},
};
const int numFixturePaks = sizeof(fixturePaks) / sizeof(fixturePaks[0]);

std::string fixtureRoot;
kaFileSystemLocal *fs = nullptr;
std::vector<pack_t *> paks;

void RemoveFixtures() {
	std::error_code ignored;
	std::filesystem::remove_all(fixtureRoot, ignored);
}

bool WritePak(const std::string &path, const fixturePak_t &fixture) {
	std::filesystem::create_directories(std::filesystem::path(path).parent_path());
	zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
	if (z == nullptr) {
		return false;
	}
	for (const auto &[name, body] : fixture.members) {
		zipOpenNewFileInZip(z, name, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0);
		zipWriteInFileInZip(z, body, static_cast<unsigned>(std::strlen(body)));
		zipCloseFileInZip(z);
	}
	return zipClose(z, nullptr) == ZIP_OK;
}

void StartFixtureChain() {
	FuzzStartConsole();
	kaCVar::RegisterStaticVars();
	fixtureRoot = "/tmp/velmor-fuzz-pure-" + std::to_string(getpid());
	std::atexit(RemoveFixtures);
	fs = new kaFileSystemLocal();
	kaFileSystemLocal::fs_basepath.SetString((fixtureRoot + "/install").c_str());
	kaFileSystemLocal::fs_savepath.SetString((fixtureRoot + "/save").c_str());
	for (const fixturePak_t &fixture : fixturePaks) {
		const std::string path = fixtureRoot + "/install/" + fixture.relative;
		if (!WritePak(path, fixture)) {
			std::abort();
		}
		pack_t *pak = fs->LoadZipFile(path.c_str());
		if (pak == nullptr) {
			std::abort();
		}
		searchNode_t *node = new searchNode_t;
		node->pack = pak;
		if (fixture.addon) {
			fs->AppendAddonPackNode(node);
		} else {
			fs->AppendSearchNode(node);
		}
		paks.push_back(pak);
	}
}

class Reader {
public:
	Reader(const uint8_t *data, size_t size) : data(data), size(size) {}
	bool More() const { return at < size; }
	uint8_t Byte() { return at < size ? data[at++] : 0; }
	int Word() {
		uint32_t value = 0;
		for (int i = 0; i < 4; i++) {
			value = (value << 8) | Byte();
		}
		return static_cast<int>(value);
	}
	// A checksum: mostly one of the fixture archives', sometimes 0, sometimes any value.
	int Checksum() {
		const uint8_t b = Byte();
		if (b < 0xc0) {
			return static_cast<int>(paks[b % numFixturePaks]->checksum);
		}
		return b == 0xff ? 0 : Word();
	}

private:
	const uint8_t *data;
	size_t size;
	size_t at = 0;
};

// A list is terminated within its array.
bool Terminated(const int *list) {
	for (int i = 0; i < MAX_PURE_PAKS; i++) {
		if (list[i] == 0) {
			return true;
		}
	}
	return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (fs == nullptr) {
		StartFixtureChain();
	}
	kaLib::common = &fuzzCommon;
	Reader in(data, size);

	const uint8_t flags = in.Byte();
	const int token = (flags & 1) != 0 ? in.Word() : static_cast<int>(kaFileSystemLocal::TRUSTED_GAME_CODE_TOKEN);
	fs->gameModuleChecksum = (flags & 2) != 0 ? 0 : 0x1234u;
	fs->gameModulePakChecksum = kaFileSystemLocal::TRUSTED_GAME_CODE_TOKEN;
	fs->gameModuleOrigin = (flags >> 2) & 3;
	fs->loadedFileFromDir = (flags & 16) != 0;
	fs->loadedGeneratedImageFromDir = (flags & 32) != 0;
	kaFileSystemLocal::fs_debug.SetInteger((flags & 64) != 0 ? 1 : 0);
	const bool unterminated = (flags & 128) != 0;
	for (pack_t *pak : paks) {
		pak->newlyDownloaded = false;
		pak->referenced = false;
	}
	paks[in.Byte() % numFixturePaks]->newlyDownloaded = true;

	// The client's own list before the match: empty, or some archives in some order.
	fs->purePacks.Clear();
	const int localCount = in.Byte() % 6;
	for (int i = 0; i < localCount; i++) {
		fs->purePacks.Append(paks[in.Byte() % numFixturePaks]);
	}

	// Exactly the protocol's array: a list that fills it runs to its end unterminated.
	std::unique_ptr<int[]> server(new int[MAX_PURE_PAKS]);
	int count = 0;
	while (count < MAX_PURE_PAKS && in.More()) {
		server[count++] = in.Checksum();
	}
	for (int i = count; i < MAX_PURE_PAKS; i++) {
		server[i] = unterminated ? static_cast<int>(paks[i % numFixturePaks]->checksum) : 0;
	}

	std::unique_ptr<int[]> missing(new int[MAX_PURE_PAKS]);
	std::memset(missing.get(), 0x5a, MAX_PURE_PAKS * sizeof(int));
	int missingGameCode = -1;
	const pureReply_t reply = fs->SetPureServerChecksums(server.get(), token, missing.get(), &missingGameCode);
	Check(reply >= pureReplyOk && reply <= pureReplyNoGameCode);
	Check(missingGameCode == 0);
	Check(Terminated(missing.get()));
	Check((reply == pureReplyMissing) == (missing[0] != 0));
	// Images are evicted only after a match that lets the client play.
	const bool evict = fs->TakePureImageCacheEviction();
	Check(!evict || reply == pureReplyOk);
	Check(!fs->TakePureImageCacheEviction());

	std::unique_ptr<int[]> list(new int[MAX_PURE_PAKS]);
	int gameCode = 0;
	fs->GetPureServerChecksums(list.get(), static_cast<int>(flags % 9) - 2, &gameCode);
	Check(Terminated(list.get()));

	Guarded([&] { fs->SetRestartChecksums(server.get(), token); });
	Check(fs->pendingPureChecksums.Num() < MAX_PURE_PAKS);
	fs->pendingPureChecksums.Clear();
	fs->pendingAddonChecksums.Clear();

	for (int i = 0; i < 4 && i < count; i++) {
		char path[MAX_DOWNLOAD_PATH];
		const int length = fs->ValidateDownloadPakForChecksum(server[i], path, ((flags >> i) & 1) != 0);
		Check(std::memchr(path, '\0', sizeof(path)) != nullptr);
		Check(length == 0 || (length > 0 && path[0] != '\0' && path[0] != '/'));
	}

	fs->UpdatePureServerChecksums();
	Check(fs->purePacks.Num() < MAX_PURE_PAKS);
	fs->FileIsInPAK("maps/a.map");
	fs->ClearPureChecksums();
	Check(fs->GetOSMask() == -1);
	return 0;
}
