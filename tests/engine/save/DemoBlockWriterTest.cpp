// The demo block writer (packing thread, queues, back-pressure, first write error) and the block
// source over a native file or a kaFile.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/files/File_Memory.h"
#include "engine/save/DemoBlock.h"
#include "engine/save/DemoBlockWriter.h"
#include "platform/NativeFile.h"
#include "support/TempDir.h"

namespace VELMOR_FILE_SCOPE {

namespace fs = std::filesystem;

namespace {

const uint64_t MIB = 1048576;
// These environment variables carry one case from ADiskThatFillsKeepsTheFirstErrorAndEarlierBlocks
// to DiskFullChild, which runs in another process.
const char *const DISKFULL_DIR = "VELMOR_DEMO_DISKFULL_DIR";
const char *const DISKFULL_PAYLOAD = "VELMOR_DEMO_DISKFULL_PAYLOAD";
const char *const DISKFULL_THREAD = "VELMOR_DEMO_DISKFULL_THREAD";
const char *const DISKFULL_MESSAGE = "VELMOR_DEMO_DISKFULL_MESSAGE";

// A global, because the writer takes its clock as a plain function pointer, which cannot carry
// state of its own.
int fakeNow = 0;
int FakeMilliseconds() {
	return fakeNow;
}

// Keeps the writer's clock injected for the whole test.
class DemoBlockWriterClock : public ::testing::Test {
protected:
	void SetUp() override {
		// The pointer is static and shared by all writers in the process, so TearDown has to put
		// it back; otherwise later tests would run on the stopped clock.
		saved = demoBlockWriter_t::milliseconds;
		demoBlockWriter_t::milliseconds = FakeMilliseconds;
		fakeNow = 1000;
	}
	void TearDown() override { demoBlockWriter_t::milliseconds = saved; }
	int (*saved)() = nullptr;
};

// A synthetic recording: noise, runs, phrases and copies of earlier bytes at long distances.
class StreamGen {
public:
	// The added 1 keeps the state from being zero for seed 0. Next() only shifts and XORs, so a
	// zero state would yield zeros for ever. Equal seeds give equal streams, which the comparison
	// of two recordings relies on.
	explicit StreamGen(uint64_t seed) : state(seed * 2654435761u + 1) {}

	uint32_t Next() {
		state ^= state << 13;
		state ^= state >> 7;
		state ^= state << 17;
		return static_cast<uint32_t>(state >> 16);
	}

	std::string Noise(size_t n) {
		std::string out(n, '\0');
		for (char &c : out) {
			c = static_cast<char>(Next());
		}
		return out;
	}

	// Returns exactly n bytes. Of eight equally likely kinds, two give noise, one a run, two a
	// phrase and three a copy of earlier bytes. The last piece may overshoot and is cut off by the
	// resize.
	std::string Chunk(size_t n) {
		static const char *const phrases[] = {"entityState origin ", "renderView ", "soundEmitter ", "gui ",
		                                      "\x01\x00\x00\x00\x10\x27\x00\x00"};
		std::string out;
		while (out.size() < n) {
			const uint32_t kind = Next() % 8;
			if (kind < 2) {
				out += Noise(1 + Next() % 64);
			} else if (kind < 3) {
				out.append(1 + Next() % 200, static_cast<char>(Next()));
			} else if (kind < 5) {
				out += phrases[Next() % 5];
			} else {
				// Copies come from the history once it is longer than the chunk built so far;
				// until then a chunk copies from itself.
				const std::string &from = history.size() > out.size() ? history : out;
				if (from.size() < 16) {
					// Too little to copy from yet. Going round again is enough, as the other kinds
					// add bytes without needing any history.
					continue;
				}
				const size_t reach = std::min<size_t>(from.size(), 3 * MIB);
				const size_t length = std::min<size_t>(4 + Next() % 400, reach);
				// Picks a start within the last 3 MiB so that the copy ends inside the source.
				// With 4 MiB of history and a length of 100, it lies between 1 MiB and 4 MiB -
				// 100. The length is at most reach, so the remainder has no zero divisor.
				const size_t start = from.size() - reach + Next() % (reach - length + 1);
				out += from.substr(start, length);
			}
		}
		out.resize(n);
		history += out;
		// Drops the oldest bytes to bound the memory; the 4 MiB kept still cover the 3 MiB that
		// copies reach back.
		if (history.size() > 4 * MIB) {
			history.erase(0, history.size() - 4 * MIB);
		}
		return out;
	}

private:
	uint64_t state;
	std::string history;
};

// The flush puts these 17 bytes in the file before a writer takes over. A failed ASSERT leaves
// only this helper, and the calling test goes on.
void WriteStreamHeader(kaNativeFile &file) {
	static const char header[17] = {'v', 'e', 'l', 'M', 'o', 'r', ' ', 'R', 'D', 'E', 'M', 'O', 0, 4, 0, 0, 0};
	ASSERT_EQ(file.Write(header, sizeof(header)), sizeof(header));
	ASSERT_TRUE(file.Flush());
}

// Keeps a copy of the bytes as the expected result. The builder only collects closed blocks in
// w.closed; Dispatch is what queues them for the thread or packs and writes them at once.
void Append(demoBlockWriter_t &w, const std::string &bytes, std::string &stream) {
	stream += bytes;
	w.builder.Append(bytes.data(), bytes.size(), w.closed);
	w.Dispatch();
}

void EndFrame(demoBlockWriter_t &w, int64_t duration, bool force) {
	w.builder.EndFrame(duration, force, w.closed);
	w.Dispatch();
}

// One fixed sequence of builder operations, as a recording would make them: a first level long
// enough to slide the history window, a frame spanning several full blocks, forced frame ends, a
// keyframe and an empty one, a second level, and a clean finish.
void PlayScript(demoBlockWriter_t &w, std::string &stream) {
	// The fixed seed makes two calls produce the same operations and bytes, so any difference
	// between the files comes from the writer.
	StreamGen gen(56);
	kaDemoBlock::builder_t &b = w.builder;
	b.BeginSegment(w.closed);
	w.Dispatch();
	for (int i = 0; i < 150; i++) {
		Append(w, gen.Chunk(10000 + gen.Next() % 60000), stream);
		if (i == 40) {
			// Still part of frame 40, whose end follows below. The frame thus spreads over several
			// blocks, of which only the last counts it.
			Append(w, gen.Chunk(2 * MIB + MIB / 2), stream);
		}
		EndFrame(w, 16 + i % 3, i % 17 == 0);
	}
	b.BeginKeyframe(w.closed);
	w.Dispatch();
	Append(w, gen.Chunk(150000), stream);
	EndFrame(w, 16, false);
	// This data has no frame end of its own before the keyframe closes, so EndKeyframe has to
	// bring out bytes that are still pending.
	Append(w, gen.Chunk(50000), stream);
	b.EndKeyframe(w.closed);
	w.Dispatch();
	// A keyframe without data still counts as a seek point, so the listing shows two keyframes.
	b.BeginKeyframe(w.closed);
	w.Dispatch();
	b.EndKeyframe(w.closed);
	w.Dispatch();
	b.BeginSegment(w.closed);
	w.Dispatch();
	for (int i = 0; i < 30; i++) {
		Append(w, gen.Chunk(5000 + gen.Next() % 40000), stream);
		EndFrame(w, 33, i % 5 == 0);
	}
	b.Finish(true, w.closed);
	w.Dispatch();
}

struct Recorded {
	std::string stream;
	uint64_t bytesWritten = 0;
	bool writeFailed = false;
};

Recorded Record(const std::string &path, int level, bool thread) {
	Recorded r;
	std::unique_ptr<kaNativeFile> file(kaNativeFile::OpenWrite(path.c_str()));
	// EXPECT and an early return, because a fatal ASSERT cannot be used in a function that returns
	// a value.
	EXPECT_NE(file, nullptr) << path;
	if (file == nullptr) {
		return r;
	}
	WriteStreamHeader(*file);
	{
		demoBlockWriter_t w(file.get(), level);
		if (thread) {
			EXPECT_TRUE(w.StartThread());
		}
		PlayScript(w, r.stream);
		w.WriteCompleted(true);
		// With a thread, blocks may still be queued until this returns, so the counters are read
		// afterwards. Without one the call changes nothing that matters here, and both modes can
		// share this path.
		w.StopThread();
		EXPECT_FALSE(w.threadRunning);
		r.bytesWritten = w.bytesWritten;
		r.writeFailed = w.writeFailed;
	}
	EXPECT_TRUE(file->Close());
	return r;
}

struct ReadBack {
	std::string bytes;
	// Points at the reader's own message, which is looked at after the reader is gone. This works
	// as long as messages are constants and not built at run time.
	const char *error = nullptr;
	bool cleanEnd = false;
};

// Every block from the first, keyframes included, through the native source.
ReadBack ReadAllBlocks(const std::string &path) {
	ReadBack r;
	std::unique_ptr<kaNativeFile> file(kaNativeFile::OpenRead(path.c_str()));
	EXPECT_NE(file, nullptr) << path;
	if (file == nullptr) {
		return r;
	}
	demoBlockReader_t source(nullptr, file.get(), file->Size(), 0, true, path.c_str());
	source.reader.Open(&source, 17);
	// Set before the first Read, so that keyframe blocks are delivered too. The expected stream
	// holds their bytes as well.
	source.reader.copyMode = true;
	char buffer[65536];
	for (size_t n; (n = source.reader.Read(buffer, sizeof(buffer))) > 0;) {
		r.bytes.append(buffer, n);
	}
	r.error = source.reader.error;
	r.cleanEnd = source.reader.reachedCleanEnd;
	return r;
}

kaDemoBlock::timeline_t Timeline(const std::string &path) {
	kaDemoBlock::timeline_t timeline;
	std::unique_ptr<kaNativeFile> file(kaNativeFile::OpenRead(path.c_str()));
	EXPECT_NE(file, nullptr) << path;
	if (file != nullptr) {
		demoBlockReader_t source(nullptr, file.get(), file->Size(), 0, true, path.c_str());
		kaDemoBlock::ReadTimeline(source, 17, static_cast<uint64_t>(file->Size()), timeline);
	}
	return timeline;
}

uint64_t QueuedRawBytes(demoBlockWriter_t &w) {
	// The packing thread changes this count and the queues, so even a look at them takes the
	// writer's mutex.
	std::lock_guard<std::mutex> lock(w.mutex);
	return w.queuedRawBytes;
}

size_t Queued(demoBlockWriter_t &w) {
	std::lock_guard<std::mutex> lock(w.mutex);
	// Blocks waiting to be packed plus those packed but not yet written, both taken under one lock
	// so that the sum fits a single moment.
	return w.packQueue.size() + w.packedQueue.size();
}

} // namespace

TEST_F(DemoBlockWriterClock, TheThreadWritesTheSameFileAsPackingInPlace) {
	for (const int level : {6, 0}) {
		SCOPED_TRACE(level);
		ScopedTempDir tmp("demo-writer-same");
		const std::string withThread = tmp.Path() + "/thread.demo";
		const std::string inPlace = tmp.Path() + "/inplace.demo";
		const Recorded a = Record(withThread, level, true);
		const Recorded b = Record(inPlace, level, false);
		ASSERT_FALSE(a.writeFailed);
		ASSERT_FALSE(b.writeFailed);
		const std::string bytesA = ReadFileBytes(withThread);
		const std::string bytesB = ReadFileBytes(inPlace);
		ASSERT_GT(bytesA.size(), 17u);
		EXPECT_EQ(bytesA.size(), bytesB.size());
		// Compared inside EXPECT_TRUE so that a failure prints a short message and not megabytes
		// of binary data.
		EXPECT_TRUE(bytesA == bytesB) << "the files differ";
		// The count includes the 17 bytes of the stream header that were in the file before the
		// writer began.
		EXPECT_EQ(a.bytesWritten, bytesA.size());
		EXPECT_EQ(b.bytesWritten, bytesB.size());

		const ReadBack back = ReadAllBlocks(withThread);
		EXPECT_EQ(back.error, nullptr) << back.error;
		EXPECT_TRUE(back.cleanEnd);
		EXPECT_EQ(back.bytes.size(), a.stream.size());
		EXPECT_TRUE(back.bytes == a.stream) << "the decoded stream differs";
		const kaDemoBlock::timeline_t timeline = Timeline(withThread);
		EXPECT_TRUE(timeline.cleanEnd);
		EXPECT_EQ(timeline.segmentCount, 2u);
		EXPECT_EQ(timeline.entries.size(), 4u); // two levels, two keyframes
		EXPECT_EQ(timeline.endOffset, bytesA.size());
	}
}

// The packing thread is held back until more than 8 MiB are queued (a test thread runs the writer's
// loop only then), so the queue fills without any reliance on timing.
TEST_F(DemoBlockWriterClock, MoreThanEightMiBQueuedMakesDispatchWaitUntilAllIsWritten) {
	ScopedTempDir tmp("demo-writer-pressure");
	const std::string path = tmp.Path() + "/pressure.demo";
	std::unique_ptr<kaNativeFile> file(kaNativeFile::OpenWrite(path.c_str()));
	ASSERT_NE(file, nullptr);
	WriteStreamHeader(*file);
	StreamGen gen(8);
	std::string stream;
	{
		demoBlockWriter_t w(file.get(), 0);
		// Claims a thread that does not exist yet, so Dispatch puts blocks in the queue and does
		// not pack them in place.
		w.threadRunning = true;
		for (int i = 0; i < 8; i++) {
			// A chunk of 1 MiB fills a block exactly, so each call closes and queues one.
			Append(w, gen.Chunk(MIB), stream);
		}
		// Exactly at the limit nothing waits and nothing is written yet.
		EXPECT_EQ(QueuedRawBytes(w), 8 * MIB);
		EXPECT_EQ(Queued(w), 8u);
		EXPECT_EQ(w.bytesWritten, 17u);
		EXPECT_TRUE(w.closed.empty());
		EXPECT_EQ(w.lastDispatchTime, 1000);

		std::thread packer([&w] {
			// The ninth block makes the queue exceed 8 MiB, and only then does the loop run.
			// Dispatch is by that time waiting for the queue to drain, which nothing but this
			// thread can do.
			while (QueuedRawBytes(w) <= 8 * MIB) {
				std::this_thread::yield();
			}
			w.Run();
		});
		fakeNow = 2000;
		Append(w, gen.Chunk(MIB), stream);
		EXPECT_EQ(w.lastDispatchTime, 2000);
		EXPECT_EQ(QueuedRawBytes(w), 0u);
		EXPECT_EQ(Queued(w), 0u);
		// Level 0 stores the bytes unpacked, so the nine blocks take their full size plus a
		// 52-byte header each: 17 + 9 * 1048628 = 9437669.
		EXPECT_EQ(w.bytesWritten, 17 + 9 * (52 + MIB));
		{
			// Set under the mutex, so that the thread cannot check the flag, miss the change and
			// then sleep through the notification.
			std::lock_guard<std::mutex> lock(w.mutex);
			w.stop = true;
		}
		w.work.notify_one();
		packer.join();
		// Cleared only after the join. From here Dispatch packs in place, so the final block is
		// written on this thread with no other one using the writer.
		w.threadRunning = false;
		w.builder.Finish(true, w.closed);
		w.Dispatch();
		EXPECT_FALSE(w.writeFailed);
	}
	ASSERT_TRUE(file->Close());
	const ReadBack back = ReadAllBlocks(path);
	EXPECT_EQ(back.error, nullptr);
	EXPECT_TRUE(back.cleanEnd);
	EXPECT_TRUE(back.bytes == stream);
}

TEST_F(DemoBlockWriterClock, StoppingWritesEveryQueuedBlockBeforeTheFinalOne) {
	ScopedTempDir tmp("demo-writer-stop");
	const std::string path = tmp.Path() + "/stop.demo";
	std::unique_ptr<kaNativeFile> file(kaNativeFile::OpenWrite(path.c_str()));
	ASSERT_NE(file, nullptr);
	WriteStreamHeader(*file);
	StreamGen gen(3);
	std::string stream;
	uint64_t written = 0;
	{
		demoBlockWriter_t w(file.get(), 6);
		// Holds the blocks back as in the test above. Six blocks of 300000 bytes stay well below 8
		// MiB, so no Dispatch waits for a thread that is not there.
		w.threadRunning = true;
		w.builder.BeginSegment(w.closed);
		for (int i = 0; i < 6; i++) {
			Append(w, gen.Chunk(300000), stream);
			EndFrame(w, 16, true);
		}
		w.builder.Finish(true, w.closed);
		w.Dispatch();
		// Six forced frames give six blocks, and Finish adds an empty final one.
		EXPECT_EQ(Queued(w), 7u);
		EXPECT_EQ(w.bytesWritten, 17u);
		// The flag set by hand is taken back before StartThread starts a real thread on the queue
		// already filled.
		w.threadRunning = false;
		ASSERT_TRUE(w.StartThread());
		// Stopped at once: the thread still has the whole queue to pack.
		w.StopThread();
		EXPECT_FALSE(w.threadRunning);
		EXPECT_EQ(Queued(w), 0u);
		EXPECT_FALSE(w.writeFailed);
		written = w.bytesWritten;
	}
	ASSERT_TRUE(file->Close());
	// Every byte counted as written must have reached the file, and nothing beyond it.
	EXPECT_EQ(written, ReadFileBytes(path).size());
	const kaDemoBlock::timeline_t timeline = Timeline(path);
	EXPECT_EQ(timeline.blockCount, 7u);
	EXPECT_TRUE(timeline.cleanEnd);
	EXPECT_EQ(timeline.endOffset, written);
	const ReadBack back = ReadAllBlocks(path);
	EXPECT_EQ(back.error, nullptr);
	EXPECT_TRUE(back.cleanEnd);
	EXPECT_TRUE(back.bytes == stream);
}

TEST_F(DemoBlockWriterClock, TheDestructorStopsARunningThreadAndDropsItsQueue) {
	ScopedTempDir tmp("demo-writer-free");
	const std::string path = tmp.Path() + "/free.demo";
	std::unique_ptr<kaNativeFile> file(kaNativeFile::OpenWrite(path.c_str()));
	ASSERT_NE(file, nullptr);
	WriteStreamHeader(*file);
	StreamGen gen(4);
	std::string stream;
	{
		demoBlockWriter_t w(file.get(), 6);
		ASSERT_TRUE(w.StartThread());
		for (int i = 0; i < 4; i++) {
			Append(w, gen.Chunk(200000), stream);
			EndFrame(w, 16, true);
		}
		// The file goes first, as the demo file closes it before freeing the writer.
		ASSERT_TRUE(file->Close());
	}
	// Only an upper bound, 17 + 4 * 200052 = 800225, since how many blocks got written before the
	// close depends on timing and packing makes them smaller.
	EXPECT_LE(ReadFileBytes(path).size(), 17 + 4 * (52 + 200000u));
}

// Runs only inside the mount namespace the test below makes, with its tmpfs of 64 KiB.
TEST_F(DemoBlockWriterClock, DiskFullChild) {
	const char *dir = std::getenv(DISKFULL_DIR);
	if (dir == nullptr) {
		GTEST_SKIP() << "runs only as the child of DemoBlockWriterClock.ADiskThatFillsKeepsTheFirstErrorAndEarlierBlocks";
	}
	// The parent sets the four variables together, so once the directory is there the others are
	// read without a check.
	const size_t payload = std::strtoul(std::getenv(DISKFULL_PAYLOAD), nullptr, 10);
	const bool thread = std::strcmp(std::getenv(DISKFULL_THREAD), "1") == 0;
	const std::string expected = std::getenv(DISKFULL_MESSAGE);
	const std::string path = std::string(dir) + "/full.demo";

	std::unique_ptr<kaNativeFile> file(kaNativeFile::OpenWrite(path.c_str()));
	ASSERT_NE(file, nullptr);
	WriteStreamHeader(*file);
	StreamGen gen(64);
	std::string stream;
	size_t safe = 0; // stream bytes in blocks written and flushed before the failure
	{
		demoBlockWriter_t w(file.get(), 0);
		if (thread) {
			ASSERT_TRUE(w.StartThread());
		}
		// 200 rounds are more than enough: even with 1000-byte payloads they come to 200 * 1052 =
		// 210400 bytes against 64 KiB of space. With 20000 bytes, the fourth block no longer fits.
		for (int i = 0; i < 200 && !w.writeFailed; i++) {
			Append(w, gen.Noise(payload), stream);
			EndFrame(w, 16, true);
			w.WriteCompleted(true);
			if (!w.writeFailed) {
				// Moves on only when a whole round, including WriteCompleted(true), went by
				// without a failure, so it marks what must be readable later.
				safe = stream.size();
			}
		}
		ASSERT_TRUE(w.writeFailed);
		EXPECT_STREQ(w.writeError.c_str(), expected.c_str());
		EXPECT_GT(safe, 0u);

		// Later blocks are dropped and the first error stays.
		const uint64_t written = w.bytesWritten;
		for (int i = 0; i < 3; i++) {
			Append(w, gen.Noise(payload), stream);
			EndFrame(w, 16, true);
		}
		w.builder.Finish(true, w.closed);
		w.Dispatch();
		w.WriteCompleted(true);
		// After a failure the writer still takes blocks but discards them, which keeps the queues
		// from growing and the count from moving.
		EXPECT_EQ(w.bytesWritten, written);
		EXPECT_STREQ(w.writeError.c_str(), expected.c_str());
		EXPECT_TRUE(w.closed.empty());
		EXPECT_EQ(Queued(w), 0u);
		w.StopThread();
	}
	file->Close(); // fails too: the buffer still holds bytes that do not fit

	const ReadBack back = ReadAllBlocks(path);
	EXPECT_GE(back.bytes.size(), safe);
	// The comparison is zero only if what was read back is a prefix of the stream; extra or
	// changed bytes would make it differ.
	EXPECT_TRUE(stream.compare(0, back.bytes.size(), back.bytes) == 0) << "read back bytes that were not written";
	EXPECT_FALSE(back.cleanEnd);
}

TEST_F(DemoBlockWriterClock, ADiskThatFillsKeepsTheFirstErrorAndEarlierBlocks) {
	// Tries out whether a user and mount namespace can be made at all, as some systems and
	// containers forbid it.
	if (RunCommand("unshare -rm true >/dev/null 2>&1").status != 0) {
		GTEST_SKIP() << "unshare -rm is not permitted here; cannot mount a 64 KiB tmpfs to fill";
	}
	// The child is this same test program, started again with a filter for DiskFullChild.
	const std::string self = fs::read_symlink("/proc/self/exe").string();
	struct Case {
		int payload;
		bool thread;
		const char *message;
	};
	// Blocks larger than the stdio buffer fail in the write; small ones stay buffered until the flush.
	const Case cases[] = {
		{20000, false, demoBlockWriter_t::MSG_WRITE_FAILED},
		{20000, true, demoBlockWriter_t::MSG_WRITE_FAILED},
		{1000, false, demoBlockWriter_t::MSG_FLUSH_FAILED},
		{1000, true, demoBlockWriter_t::MSG_FLUSH_FAILED},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.payload) + (c.thread ? " thread" : " in place"));
		ScopedTempDir tmp("demo-writer-full");
		const std::string dir = tmp.Path() + "/mnt";
		fs::create_directory(dir);
		// The mount exists only inside the new namespace and disappears with it. exec replaces the
		// shell, so the test program's exit status becomes that of the command.
		const std::string inner = "mount -t tmpfs -o size=64k tmpfs " + ShellQuote(dir) + " && exec " + ShellQuote(self) +
		                          " --gtest_filter=DemoBlockWriterClock.DiskFullChild";
		const CommandResult run =
			RunCommand(std::string(DISKFULL_DIR) + "=" + ShellQuote(dir) + " " + DISKFULL_PAYLOAD + "=" +
			           std::to_string(c.payload) + " " + DISKFULL_THREAD + "=" + (c.thread ? "1" : "0") + " " +
			           DISKFULL_MESSAGE + "=" + ShellQuote(c.message) + " unshare -rm sh -c " + ShellQuote(inner));
		// inner holds quoted paths and is quoted once more, because the whole of it is a single
		// argument to sh -c.
		EXPECT_EQ(run.status, 0) << run.out;
		// An exit status of 0 is not enough: a filter that matches nothing or a skipped test ends
		// with 0 too.
		EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
		EXPECT_EQ(run.out.find("SKIPPED"), std::string::npos) << run.out;
	}
}

namespace {

// Counts calls before passing them on, so tests can tell whether the block source touched the file
// at all.
class CountingFile : public kaFile_Memory {
public:
	explicit CountingFile(const std::string &data)
	    : kaFile_Memory("counting", data.data(), static_cast<int>(data.size())) {}
	int Seek(long offset, fsOrigin_t origin) override {
		seeks++;
		return kaFile_Memory::Seek(offset, origin);
	}
	int Read(void *buffer, int len) override {
		reads++;
		return kaFile_Memory::Read(buffer, len);
	}
	int seeks = 0;
	int reads = 0;
};

} // namespace

TEST(DemoBlockReaderSource, SeeksAndReadsThroughAFile) {
	std::string data(100, '\0');
	for (size_t i = 0; i < data.size(); i++) {
		// Each byte holds its own index, so a comparison also shows that the read came from the
		// right position.
		data[i] = static_cast<char>(i);
	}
	CountingFile file(data);
	demoBlockReader_t source(&file, nullptr, 100, 0, true, "demos/a.demo");

	// The current position needs no seek.
	EXPECT_TRUE(source.Seek(0));
	EXPECT_EQ(file.seeks, 0);
	EXPECT_TRUE(source.Seek(40));
	EXPECT_EQ(file.seeks, 1);
	EXPECT_EQ(source.position, 40);
	EXPECT_TRUE(source.Seek(40));
	EXPECT_EQ(file.seeks, 1);

	char buffer[100];
	EXPECT_EQ(source.Read(buffer, 30), 30u);
	EXPECT_EQ(source.position, 70);
	EXPECT_EQ(std::memcmp(buffer, data.data() + 40, 30), 0);
	// Hitting the end gives what there was and leaves the position unknown, so the next read seeks.
	EXPECT_EQ(source.Read(buffer, 50), 30u);
	EXPECT_EQ(std::memcmp(buffer, data.data() + 70, 30), 0);
	EXPECT_EQ(source.position, -1);
	// Seeking to exactly the end is allowed, and with the position unknown it costs a real seek.
	EXPECT_TRUE(source.Seek(100));
	EXPECT_EQ(file.seeks, 2);
	EXPECT_EQ(source.position, 100);

	// The file system's file cannot reach past 2147483647; such a seek fails without touching it.
	const uint64_t beyond[] = {2147483648ull, 1ull << 40, std::numeric_limits<uint64_t>::max()};
	for (const uint64_t offset : beyond) {
		SCOPED_TRACE(offset);
		EXPECT_FALSE(source.Seek(offset));
		EXPECT_EQ(file.seeks, 2);
	}
	// A refused seek also forgets the position, so the next valid one goes to the file again.
	EXPECT_EQ(source.position, -1);
	EXPECT_EQ(source.Read(buffer, 0), 0u);
}

TEST(DemoBlockReaderSource, WithoutAnyFileNothingIsRead) {
	demoBlockReader_t source(nullptr, nullptr, 0, 5, true, "demos/none.demo");
	char buffer[8];
	EXPECT_EQ(source.Read(buffer, sizeof(buffer)), 0u);
	// The source was created with position 5; the failed read turns that into unknown.
	EXPECT_EQ(source.position, -1);
	EXPECT_FALSE(source.Seek(3));
}

TEST(DemoBlockReaderSource, ABlockPastTwoGiBIsReadThroughTheNativeFile) {
	ScopedTempDir tmp("demo-reader-sparse");
	const std::string path = tmp.Path() + "/sparse.demo";
	const uint64_t at = (1ull << 31) + 4099;
	StreamGen gen(2);
	const std::string payload = gen.Chunk(300000);
	{
		std::unique_ptr<kaNativeFile> file(kaNativeFile::OpenWrite(path.c_str()));
		ASSERT_NE(file, nullptr);
		WriteStreamHeader(*file);
		kaDemoBlock::builder_t builder;
		kaDemoBlock::encoder_t encoder;
		kaDemoBlock::jobList_t jobs;
		builder.Append(payload.data(), payload.size(), jobs);
		// The bytes are still pending, so Finish puts them in one block that is both the first,
		// with the reset that SeekToBlock needs, and the final one.
		builder.Finish(true, jobs);
		ASSERT_EQ(jobs.size(), 1u);
		// Has to come before WriteHeader: here nothing else fills in the codec, stored size and
		// checksum.
		kaDemoBlock::PackJob(encoder, 6, *jobs[0]);
		uint8_t header[kaDemoBlock::HEADER_SIZE];
		kaDemoBlock::WriteHeader(jobs[0]->header, header);
		// Seeking past the end and writing there leaves a hole of over 2 GiB, which takes up
		// little disk space on file systems with sparse files.
		ASSERT_TRUE(file->Seek(static_cast<int64_t>(at)));
		ASSERT_EQ(file->Write(header, sizeof(header)), sizeof(header));
		ASSERT_EQ(file->Write(jobs[0]->stored.data(), jobs[0]->stored.size()), jobs[0]->stored.size());
		ASSERT_TRUE(file->Close());
	}

	std::unique_ptr<kaNativeFile> native(kaNativeFile::OpenRead(path.c_str()));
	ASSERT_NE(native, nullptr);
	demoBlockReader_t source(nullptr, native.get(), native->Size(), 0, true, path.c_str());
	source.reader.Open(&source, 17);
	// Done before any read, so the zeros of the hole that follow the stream header are not taken
	// for a block.
	source.reader.SeekToBlock(at);
	std::string got(payload.size() + 10, '\0');
	// Asks for 10 bytes more than the block holds; getting exactly the payload shows that the
	// reader stopped at the final block.
	EXPECT_EQ(source.reader.Read(got.data(), got.size()), payload.size());
	got.resize(payload.size());
	EXPECT_TRUE(got == payload);
	EXPECT_EQ(source.reader.error, nullptr);
	EXPECT_TRUE(source.reader.reachedCleanEnd);
	EXPECT_EQ(static_cast<int64_t>(source.reader.nextOffset), native->Size());

	// The same block cannot be reached through a file-system file.
	CountingFile file(std::string("velMor RDEMO\0\4\0\0\0", 17));
	// Starts at position 17, where the first block is expected, so opening needs no seek. The
	// later offset lies past 2147483647 and is refused before the file is touched, which leaves
	// the count at 0.
	demoBlockReader_t limited(&file, nullptr, native->Size(), 17, true, path.c_str());
	limited.reader.Open(&limited, 17);
	limited.reader.SeekToBlock(at);
	char byte;
	EXPECT_EQ(limited.reader.Read(&byte, 1), 0u);
	EXPECT_EQ(limited.reader.error, kaDemoBlock::MSG_CANNOT_READ);
	EXPECT_EQ(file.seeks, 0);
}

}  // namespace VELMOR_FILE_SCOPE
