#pragma once

// Image files the reload, tape and level-load tests write, and a local file system that notes
// which thread asks it for what.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/LocalFileSystemTest.h"

namespace imagetest {

// An uncompressed 32-bit TGA, rows stored top first.
inline std::string Tga(int width, int height, const std::vector<uint8_t> &rgba) {
	std::string out(18, '\0');
	out[2] = 2;
	out[12] = static_cast<char>(width & 0xff);
	out[13] = static_cast<char>(width >> 8);
	out[14] = static_cast<char>(height & 0xff);
	out[15] = static_cast<char>(height >> 8);
	out[16] = 32;
	out[17] = 0x28;
	for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
		out += static_cast<char>(rgba[i + 2]);
		out += static_cast<char>(rgba[i + 1]);
		out += static_cast<char>(rgba[i + 0]);
		out += static_cast<char>(rgba[i + 3]);
	}
	return out;
}

inline std::vector<uint8_t> Pattern(int width, int height, uint8_t alpha, uint8_t seed = 0) {
	std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
	for (int i = 0; i < width * height; i++) {
		rgba[i * 4 + 0] = static_cast<uint8_t>(i * 7 + seed);
		rgba[i * 4 + 1] = static_cast<uint8_t>(i * 13 + 5);
		rgba[i * 4 + 2] = static_cast<uint8_t>(255 - i - seed);
		rgba[i * 4 + 3] = alpha;
	}
	return rgba;
}

// A DXT1 DDS file with a full mip chain and blocks of a pattern.
inline std::string Dxt1Dds(int width, int height, uint8_t seed = 1) {
	std::string h(128, '\0');
	auto put = [&h](size_t at, uint32_t v) {
		for (int i = 0; i < 4; i++) {
			h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
		}
	};
	int levels = 1;
	for (int w = width, hh = height; w > 1 || hh > 1; w >>= 1, hh >>= 1) {
		levels++;
	}
	std::memcpy(&h[0], "DDS ", 4);
	put(4, 124);
	put(8, 0x1007 | 0x20000u);
	put(12, static_cast<uint32_t>(height));
	put(16, static_cast<uint32_t>(width));
	put(28, static_cast<uint32_t>(levels));
	put(76, 32);
	put(80, 4);
	std::memcpy(&h[84], "DXT1", 4);
	uint64_t bytes = 0;
	for (int i = 0; i < levels; i++) {
		const int w = width >> i > 0 ? width >> i : 1;
		const int hh = height >> i > 0 ? height >> i : 1;
		bytes += static_cast<uint64_t>((w + 3) / 4) * ((hh + 3) / 4) * 8;
	}
	std::string body(static_cast<size_t>(bytes), '\0');
	for (size_t i = 0; i < body.size(); i++) {
		body[i] = static_cast<char>(seed + i * 7 + i / 251);
	}
	return h + body;
}

// Notes the threads that read or open files, and makes reads of names holding "slow" take twenty
// milliseconds: far longer than a plain small image takes even on a loaded machine under the
// sanitizers, so that a profile's slowest entries are always the slow ones.
class CountingFileSystem : public kaTestFileSystemLocal {
public:
	int ReadFile(const char *path, void **buffer, long *timestamp = nullptr) override {
		Note(path);
		return kaTestFileSystemLocal::ReadFile(path, buffer, timestamp);
	}
	int ReadFileContentStamp(const char *path, void **buffer, long *stamp) override {
		Note(path);
		return kaTestFileSystemLocal::ReadFileContentStamp(path, buffer, stamp);
	}
	kaFile *OpenFileRead(const char *path, bool allowCopyFiles = true, const char *gameDir = nullptr) override {
		Note(path);
		return kaTestFileSystemLocal::OpenFileRead(path, allowCopyFiles, gameDir);
	}
	kaFile *OpenFileReadFlags(const char *path, int searchFlags, pack_t **foundInPak = nullptr,
	                          bool allowCopyFiles = true, const char *gameDir = nullptr) override {
		Note(path);
		return kaTestFileSystemLocal::OpenFileReadFlags(path, searchFlags, foundInPak, allowCopyFiles, gameDir);
	}

	// Calls made from threads other than the one that made the file system.
	int CallsFromOtherThreads() {
		std::lock_guard<std::mutex> guard(mutex);
		return otherThreadCalls;
	}
	int Calls(const std::string &path) {
		std::lock_guard<std::mutex> guard(mutex);
		int n = 0;
		for (const std::string &p : paths) {
			n += p == path ? 1 : 0;
		}
		return n;
	}
	void Reset() {
		std::lock_guard<std::mutex> guard(mutex);
		otherThreadCalls = 0;
		paths.clear();
	}

	std::thread::id owner = std::this_thread::get_id();

private:
	void Note(const char *path) {
		{
			std::lock_guard<std::mutex> guard(mutex);
			if (std::this_thread::get_id() != owner) {
				otherThreadCalls++;
			}
			paths.push_back(path != nullptr ? path : "");
		}
		if (path != nullptr && std::strstr(path, "slow") != nullptr) {
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}

	std::mutex mutex;
	int otherThreadCalls = 0;
	std::vector<std::string> paths;
};

} // namespace imagetest

#include "engine/cvars/CVarSystem.h"
#include "renderer/codecs/ImageToolsPixels.h"
#include "renderer/images/ImageStorage.h"
#include "renderer/system/RenderSystemLocal.h"
#include "renderer/system/display/DisplayPresentation.h"

namespace imagetest {

// A scratch game folder on a counting file system, GL "running" on the recording store.
class ImageFilesTest : public LocalFileSystemTest {
protected:
	explicit ImageFilesTest(const char *tag) : LocalFileSystemTest(tag) {}

	void SetUp() override {
		LocalFileSystemTest::SetUp();
		const std::string save = root + "/save";
		std::filesystem::create_directories(save + "/base");
		kaFileSystemLocal::fs_savepath.SetString(save.c_str());
		searchNode_t *node = new searchNode_t;
		node->dir = new directory_t;
		node->dir->path = save.c_str();
		node->dir->gameDir = "base";
		files.AppendSearchNode(node);
		files.SetActiveGameDir("base");
		savedFileSystem = fileSystem;
		fileSystem = &files;
		savedConfig = glConfig;
		glConfig = glDeviceConfig_s{};
		glConfig.isInitialized = true;
		R_SelectImageStorage(&R_RecordingImageStorage());
		cvarSystem->SetCVarBool("image_writeGeneratedImages", false);
		// The display as a fresh process has it: a failed presentation an earlier test left would
		// leave the loads to a renderer restart.
		savedPresentation = R_DisplayPresentationRecordForTest();
		R_DisplayPresentationRecordForTest() = renderDisplayPresentation_t{};
	}
	void TearDown() override {
		R_DisplayPresentationRecordForTest() = savedPresentation;
		R_SelectImageStorage(nullptr);
		R_RecordingImageStorage().Clear();
		glConfig = savedConfig;
		fileSystem = savedFileSystem;
		files.ClearSearchChain();
	}

	std::string PathOf(const std::string &relative) { return root + "/save/base/" + relative; }
	void Put(const std::string &relative, const std::string &bytes) { tmp.Write("save/base/" + relative, bytes); }
	// Moves a file's time stamp by seconds.
	void Age(const std::string &relative, int seconds) {
		const auto path = PathOf(relative);
		std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(seconds));
	}

	std::vector<std::vector<uint8_t>> Levels(const kaImage &image) {
		recordedTexture_t texture;
		if (!R_RecordingImageStorage().Find(image.texnum, texture)) {
			return {};
		}
		return texture.levels;
	}

	CountingFileSystem files;
	kaFileSystem *savedFileSystem = nullptr;
	glDeviceConfig_s savedConfig;
	renderDisplayPresentation_t savedPresentation{};
};

} // namespace imagetest
