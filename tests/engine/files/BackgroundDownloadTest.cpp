// The file system's background worker: native-file reads are queued and served on the worker at
// their own position, other files are read before the call returns, URL requests end in an orderly
// failure, every failure is reported in the request, and whatever is still queued at shutdown is
// completed.

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/FileSystemLocal.h"
#include "engine/files/File_Memory.h"
#include "platform/Sys.h"
#include "support/LocalFileSystemTest.h"
#include "support/SlotOf.h"
#include "support/TestPak.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const NO_HTTP = "HTTP download support is unavailable in this build";
const char *const SHUTTING_DOWN = "filesystem shutting down";

// Bytes that differ at every offset, so a read from the wrong place cannot pass.
std::string Content(int size) {
	std::string data(static_cast<size_t>(size), '\0');
	for (int i = 0; i < size; i++) {
		data[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / 251) & 255);
	}
	return data;
}

void WaitCompleted(const backgroundDownload_s &request) {
	while (!request.completed.load(std::memory_order_acquire)) {
		Sys_Sleep(1);
	}
}

void ExpectFailed(const backgroundDownload_s &request, const char *error) {
	EXPECT_TRUE(request.completed.load(std::memory_order_acquire));
	EXPECT_EQ(request.state.load(), BACKGROUND_STATE_FAILED);
	EXPECT_EQ(request.statusCode.load(), -1);
	if (error != nullptr) {
		EXPECT_STREQ(request.error, error);
	}
}

bool ThreadNamed(const char *name) {
	DIR *d = opendir("/proc/self/task");
	if (d == nullptr) {
		return false;
	}
	bool found = false;
	while (dirent *e = readdir(d)) {
		std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
		std::string line;
		if (std::getline(comm, line) && line == name) {
			found = true;
		}
	}
	closedir(d);
	return found;
}

class BackgroundDownloadTest : public LocalFileSystemTest {
protected:
	BackgroundDownloadTest() : LocalFileSystemTest("bgdownload") {}

	void SetUp() override {
		ASSERT_NO_FATAL_FAILURE(LocalFileSystemTest::SetUp());
		MountSaveRoot();
		content = Content(FILE_SIZE);
		osPath = tmp.Write("data.bin", content);
	}
	void TearDown() override {
		fsl.StopBackgroundDownloadThread();
		for (kaFile *f : files) {
			delete f;
		}
	}

	kaFile *OpenNative() {
		kaFile *f = fsl.OpenExplicitFileRead(osPath.c_str());
		EXPECT_NE(f, nullptr);
		files.push_back(f);
		return f;
	}

	// The same bytes as a loose file of the game folder, opened through the chain (a bare
	// descriptor, where the explicit open above is a stream).
	kaFile *OpenLoose() {
		if (!std::filesystem::exists(root + "/save/base/data/data.bin")) {
			tmp.Write("save/base/data/data.bin", content);
		}
		kaFile *f = fsl.OpenFileRead("data/data.bin", false);
		EXPECT_NE(f, nullptr);
		files.push_back(f);
		return f;
	}

	// A member of a pk4 Python wrote, holding the same bytes as the native file.
	kaFile *OpenMember() {
		const std::string pakPath = root + "/archive.pk4";
		WriteTestPak(pakPath, {});
		const std::string script = "import sys, zipfile\n"
		                           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
		                           "    z.write(sys.argv[2], 'data/data.bin')\n";
		EXPECT_EQ(RunPython(script, {pakPath, osPath}).status, 0);
		pak = fsl.LoadZipFile(pakPath.c_str());
		EXPECT_NE(pak, nullptr);
		if (pak == nullptr) {
			return nullptr;
		}
		searchNode_t *node = new searchNode_t;
		node->pack = pak;
		fsl.AppendSearchNode(node);
		kaFile *f = fsl.OpenFileReadFromPak("data/data.bin");
		EXPECT_NE(f, nullptr);
		files.push_back(f);
		return f;
	}

	static void SetRead(backgroundDownload_s &request, kaFile *f, int position, int length, std::string &buffer) {
		request.opcode = BACKGROUND_DOWNLOAD_FILE;
		request.f = f;
		request.position = position;
		request.length = length;
		request.buffer = buffer.data();
	}

	static const int FILE_SIZE = 200000;
	std::string content;
	std::string osPath;
	pack_t *pak = nullptr;
	std::vector<kaFile *> files;
};

TEST_F(BackgroundDownloadTest, NativeReadIsServedByTheWorkerAtItsPosition) {
	for (const bool loose : {false, true}) {
		SCOPED_TRACE(loose ? "loose file" : "explicit file");
		kaFile *f = loose ? OpenLoose() : OpenNative();
		ASSERT_NE(f, nullptr);
		// The stream stands elsewhere: the worker must not read from there.
		char head[10];
		ASSERT_EQ(f->Read(head, sizeof(head)), 10);

		const struct {
			int position;
			int length;
		} reads[] = {{1000, 500}, {0, FILE_SIZE}, {FILE_SIZE - 3, 3}, {77777, 0}, {123457, 70001}};
		for (const auto &r : reads) {
			SCOPED_TRACE(r.position);
			std::string buffer(static_cast<size_t>(r.length) + 1, '\xee');
			backgroundDownload_s request;
			SetRead(request, f, r.position, r.length, buffer);
			fsl.BackgroundDownload(&request);
			// Queued: with no worker running nothing has been read.
			EXPECT_FALSE(request.completed.load(std::memory_order_acquire));
			fsl.StartBackgroundDownloadThread();
			WaitCompleted(request);
			fsl.StopBackgroundDownloadThread();
			EXPECT_EQ(request.state.load(), 0);
			EXPECT_EQ(request.statusCode.load(), 0);
			EXPECT_TRUE(buffer.compare(0, static_cast<size_t>(r.length), content, static_cast<size_t>(r.position),
			                           static_cast<size_t>(r.length)) == 0);
			EXPECT_EQ(buffer.back(), '\xee');
		}

		// Many reads handed to a running worker, from one file each (a file serves one reader at a time).
		fsl.StartBackgroundDownloadThread();
		const int count = 24;
		std::vector<std::unique_ptr<backgroundDownload_s>> requests;
		std::vector<std::string> buffers(count);
		for (int i = 0; i < count; i++) {
			requests.push_back(std::make_unique<backgroundDownload_s>());
			const int position = (i * 9973) % (FILE_SIZE - 4096);
			buffers[static_cast<size_t>(i)].assign(4096, '\0');
			SetRead(*requests.back(), loose ? OpenLoose() : OpenNative(), position, 4096, buffers[static_cast<size_t>(i)]);
			fsl.BackgroundDownload(requests.back().get());
		}
		for (int i = 0; i < count; i++) {
			WaitCompleted(*requests[static_cast<size_t>(i)]);
			EXPECT_EQ(requests[static_cast<size_t>(i)]->state.load(), 0) << i;
			const size_t position = static_cast<size_t>((i * 9973) % (FILE_SIZE - 4096));
			EXPECT_TRUE(buffers[static_cast<size_t>(i)] == content.substr(position, 4096)) << i;
		}
		fsl.StopBackgroundDownloadThread();
		if (loose) {
			// A descriptor is read at the position: the owner's own place is where its read left it.
			char next[4];
			ASSERT_EQ(f->Read(next, sizeof(next)), 4);
			EXPECT_EQ(std::string(next, 4), content.substr(10, 4));
		}
	}
}

TEST_F(BackgroundDownloadTest, OtherFilesAreReadBeforeTheCallReturns) {
	kaFile *member = OpenMember();
	ASSERT_NE(member, nullptr);
	kaFile_Memory memory("memory", static_cast<const char *>(content.data()), FILE_SIZE);
	for (kaFile *f : {member, static_cast<kaFile *>(&memory)}) {
		SCOPED_TRACE(f->GetName());
		for (const int position : {0, 4321, FILE_SIZE - 1000}) {
			std::string buffer(1000, '\0');
			backgroundDownload_s request;
			SetRead(request, f, position, 1000, buffer);
			// No worker runs: the read is done on this thread.
			fsl.BackgroundDownload(&request);
			EXPECT_TRUE(request.completed.load(std::memory_order_acquire));
			EXPECT_EQ(request.state.load(), 0);
			EXPECT_TRUE(buffer == content.substr(static_cast<size_t>(position), 1000));
		}
	}
}

// A read that cannot deliver what it asks for says so, wherever it is served, and leaves the
// caller's buffer as it was beyond what the file had.
TEST_F(BackgroundDownloadTest, FailedReadsAreMarkedFailed) {
	kaFile *native = OpenNative();
	kaFile *member = OpenMember();
	ASSERT_TRUE(native != nullptr && member != nullptr);
	const struct {
		int position;
		int length;
		bool nullBuffer;
	} cases[] = {
		{FILE_SIZE - 10, 11, false}, // runs past the end
		{FILE_SIZE + 5, 1, false},   // starts past the end
		{0, -5, false},              // a negative length is a huge one to the C library
		{-1, 10, false},
		{0, 10, true},
	};
	fsl.StartBackgroundDownloadThread();
	for (kaFile *f : {native, member}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(f == native ? "native " : "member ") + std::to_string(c.position) + "," +
			             std::to_string(c.length));
			// Large enough for whatever the file holds, so a read that ignores the length harms nothing.
			std::string buffer(FILE_SIZE + 64, '\xee');
			backgroundDownload_s request;
			SetRead(request, f, c.position, c.length, buffer);
			if (c.nullBuffer) {
				request.buffer = nullptr;
			}
			fsl.BackgroundDownload(&request);
			WaitCompleted(request);
			ExpectFailed(request, nullptr);
			EXPECT_NE(request.error[0], '\0');
			if (c.length < 0 || c.position < 0) {
				EXPECT_TRUE(buffer == std::string(FILE_SIZE + 64, '\xee'));
			}
		}
	}

	// A read without a file gives nothing: a failure when bytes were asked for.
	std::string buffer(4, '\0');
	backgroundDownload_s request;
	SetRead(request, nullptr, 0, 4, buffer);
	fsl.BackgroundDownload(&request);
	ExpectFailed(request, nullptr);
	backgroundDownload_s empty;
	SetRead(empty, nullptr, 0, 0, buffer);
	fsl.BackgroundDownload(&empty);
	EXPECT_TRUE(empty.completed.load());
	EXPECT_EQ(empty.state.load(), 0);

	// A record used again reports the outcome of its new read alone.
	SetRead(request, native, 5, 4, buffer);
	fsl.BackgroundDownload(&request);
	WaitCompleted(request);
	EXPECT_EQ(request.state.load(), 0);
	EXPECT_EQ(request.statusCode.load(), 0);
	EXPECT_STREQ(request.error, "");
	EXPECT_EQ(buffer, content.substr(5, 4));
}

TEST_F(BackgroundDownloadTest, UrlRequestsFailInOrder) {
	backgroundDownload_s allowed;
	allowed.opcode = BACKGROUND_DOWNLOAD_URL;
	allowed.url = "HTTPS://[::1]:8443/paks/pak001.pk4";
	fsl.BackgroundDownload(&allowed);
	// Passed the policy, so it waits for the worker.
	EXPECT_FALSE(allowed.completed.load(std::memory_order_acquire));
	fsl.StartBackgroundDownloadThread();
	WaitCompleted(allowed);
	ExpectFailed(allowed, NO_HTTP);

	// Refused at once, worker or not.
	for (const char *url : {"ftp://example.com/pak.pk4", "http://user@example.com/", "", "http://a b/"}) {
		backgroundDownload_s refused;
		refused.opcode = BACKGROUND_DOWNLOAD_URL;
		refused.url = url;
		fsl.BackgroundDownload(&refused);
		ExpectFailed(refused, "download URL must be bounded HTTP or HTTPS with a host");
	}
	for (const int opcode : {-1, 2, 1000}) {
		backgroundDownload_s odd;
		odd.opcode = opcode;
		fsl.BackgroundDownload(&odd);
		ExpectFailed(odd, "unsupported background download operation");
	}
	fsl.BackgroundDownload(nullptr);
}

TEST_F(BackgroundDownloadTest, ShutdownCompletesWhatIsStillQueued) {
	kaFile *f = OpenNative();
	ASSERT_NE(f, nullptr);
	std::string buffer(100, '\xee');
	backgroundDownload_s read;
	SetRead(read, f, 50, 100, buffer);
	backgroundDownload_s first;
	first.opcode = BACKGROUND_DOWNLOAD_URL;
	first.url = "http://example.com/a.pk4";
	backgroundDownload_s second;
	second.opcode = BACKGROUND_DOWNLOAD_URL;
	second.url = "https://example.com/b.pk4";
	// No worker runs, so all three stay queued, newest first; handing one over again changes nothing.
	fsl.BackgroundDownload(&first);
	fsl.BackgroundDownload(&read);
	fsl.BackgroundDownload(&second);
	fsl.BackgroundDownload(&read);
	EXPECT_EQ(second.next, &read);
	EXPECT_EQ(read.next, &first);
	EXPECT_EQ(first.next, nullptr);

	fsl.Shutdown(false);
	for (backgroundDownload_s *r : {&first, &second, &read}) {
		ExpectFailed(*r, SHUTTING_DOWN);
		EXPECT_EQ(r->next, nullptr);
	}
	EXPECT_EQ(buffer, std::string(100, '\xee'));
}

TEST_F(BackgroundDownloadTest, StartAndStop) {
	fsl.StartBackgroundDownloadThread();
	EXPECT_TRUE(fsl.BackgroundDownloadThreadRunning());
	// Once it has served a request it surely runs under its name (cut to the system's 15 characters).
	backgroundDownload_s served;
	served.opcode = BACKGROUND_DOWNLOAD_URL;
	served.url = "http://example.com/";
	fsl.BackgroundDownload(&served);
	WaitCompleted(served);
	EXPECT_TRUE(ThreadNamed("backgroundDownl"));
	fsl.StartBackgroundDownloadThread();
	EXPECT_NE(Common().Output().find("background thread already running\n"), std::string::npos);
	fsl.StopBackgroundDownloadThread();
	EXPECT_FALSE(fsl.BackgroundDownloadThreadRunning());
	fsl.StopBackgroundDownloadThread();

	// It starts again after a stop and serves requests as before.
	fsl.StartBackgroundDownloadThread();
	backgroundDownload_s request;
	request.opcode = BACKGROUND_DOWNLOAD_URL;
	request.url = "http://example.com/";
	fsl.BackgroundDownload(&request);
	WaitCompleted(request);
	ExpectFailed(request, NO_HTTP);

	// The record of the file system's own is a completed read.
	EXPECT_EQ(fsl.defaultBackgroundDownload.opcode, BACKGROUND_DOWNLOAD_FILE);
	EXPECT_TRUE(fsl.defaultBackgroundDownload.completed.load());
}

// A file system object that goes away with its worker running stops the worker first.
TEST_F(BackgroundDownloadTest, DestroyingTheFileSystemStopsItsWorker) {
	auto other = std::make_unique<kaFileSystemLocal>();
	other->StartBackgroundDownloadThread();
	ASSERT_TRUE(other->BackgroundDownloadThreadRunning());
	backgroundDownload_s request;
	request.opcode = BACKGROUND_DOWNLOAD_URL;
	request.url = "http://example.com/";
	other->BackgroundDownload(&request);
	WaitCompleted(request);
	other.reset();
	ExpectFailed(request, NO_HTTP);
}

// The game module is handed the interface by its slots.
TEST(BackgroundDownloadSlotTest, OperationsTakeTheirSlots) {
	EXPECT_EQ(SlotOf(&kaFileSystem::BackgroundDownload), SlotOf(&kaFileSystem::CloseFile) + 1);
	EXPECT_EQ(SlotOf(&kaFileSystem::ResetReadCount), SlotOf(&kaFileSystem::BackgroundDownload) + 1);
	EXPECT_EQ(SlotOf(&kaFileSystem::StartBackgroundDownloadThread), SlotOf(&kaFileSystem::GetFileOrigin) + 1);
	EXPECT_EQ(SlotOf(&kaFileSystem::StopBackgroundDownloadThread), SlotOf(&kaFileSystem::GetFileOrigin) + 2);
	EXPECT_EQ(SlotOf(&kaFileSystem::OpenFileReadFlags), SlotOf(&kaFileSystem::GetFileOrigin) + 3);
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
