// The server favourites file as the browser reads it, and server texts over the same bytes. What
// the browser writes back must read as the same list, and a cleaned text must be fit to show.

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "engine/decls/DeclManager.h"
#include "engine/files/FileSystem.h"
#include "engine/net/browser/ServerScan.h"

namespace {

MemoryFileSystem fs;
const char *const LIST = "server_favorites.list";

void Init() {
	static bool started = false;
	if (started) {
		return;
	}
	started = true;
	FuzzStartConsole();
	fileSystem = &fs;
	kaLib::fileSystem = &fs;
	declManager = nullptr; // map names stay the raw paths
}

// A browser that has listed one server, 10.0.0.1:28004, as its index 0.
void ListOne(kaServerScan &scan) {
	scan.SetupLANScan();
	networkServer_t server;
	Check(Sys_StringToNetAdr("10.0.0.1:28004", &server.adr, false));
	server.challenge = scan.GetChallenge();
	Check(scan.InfoResponse(server) == 0);
}

void CheckText(const uint8_t *data, size_t size) {
	if (size == 0) {
		return;
	}
	const int maxLength = data[0];
	const std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
	const kaStr out = ServerBrowserText(input.c_str(), maxLength);
	Check(out.Length() <= maxLength);
	const unsigned char *s = reinterpret_cast<const unsigned char *>(out.c_str());
	for (int i = 0; i < out.Length(); i++) {
		Check(s[i] >= 32 && s[i] != 127 && s[i] != '^');
	}
	// Cleaning a clean text changes nothing.
	Check(ServerBrowserText(out.c_str(), maxLength) == out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	Init();
	CheckText(data, size);

	fs.files.clear();
	fs.files[LIST] = std::string(reinterpret_cast<const char *>(data), size);
	kaServerScan first;
	ListOne(first);
	first.LoadFavorites();
	if (!first.ToggleFavoriteServer(0)) {
		Check(fs.files.count("server_favorites.pending") == 0);
		return 0;
	}
	const std::string written = fs.files[LIST];
	Check(written.empty() || written.back() == '\n');
	int lines = 0;
	for (size_t start = 0; start < written.size(); lines++) {
		const size_t end = written.find('\n', start);
		Check(end != std::string::npos && end > start && end - start < 128);
		start = end + 1;
	}
	Check(lines <= kaServerScan::MAX_FAVORITES);

	// What was written is a fixed point: read again and toggled twice, it is written unchanged.
	kaServerScan second;
	ListOne(second);
	second.LoadFavorites();
	Check(second.IsFavoriteServer(0) == first.IsFavoriteServer(0));
	Check(second.ToggleFavoriteServer(0));
	Check(second.ToggleFavoriteServer(0));
	Check(fs.files[LIST] == written);
	return 0;
}
