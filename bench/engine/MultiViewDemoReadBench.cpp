// Reading and verifying a multi-view demo (every header and payload checksum, record by record) beside
// a plain read of the same file with zlib's crc32 over all of it: the cost of the container itself.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>
#include <cstring>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "BenchCheck.h"
#include "BenchArchive.h"
#include "engine/files/FileSystemLocal.h"
#include "engine/files/File_Memory.h"
#include "engine/files/File_Permanent.h"
#include "engine/net/mvd/MultiViewDemo.h"
#include "BenchFixture.h"

// The recording file and header are private to the recorder; the fixture writes through them.
struct MultiViewDemoFileTestAccess {
	static kaFile *&File(kaMultiViewDemo &demo) { return demo.file; }
	static kaMultiViewDemo::header_t &Header(kaMultiViewDemo &demo) { return demo.header; }
};

namespace {

constexpr int SNAPSHOT_BYTES = 64 * 1024;
constexpr int SNAPSHOTS = 1024; // 64 MiB of snapshots

// The next snapshot's bytes, each from the next step of the generator.
inline void NextSnapshot(std::vector<unsigned char> &snapshot, uint32_t &seed) {
	for (unsigned char &b : snapshot) {
		seed = seed * 1664525u + 1013904223u;
		b = static_cast<unsigned char>(seed >> 24);
	}
}

// A recording of SNAPSHOTS snapshots of SNAPSHOT_BYTES, written once by the engine's writer into a temporary
// file that goes when the program ends.
class Recording {
public:
	Recording() {
		BenchReleaseFixture();
		BenchStartLibrary();
		char name[] = "/tmp/velmor-mvdbench-XXXXXX";
		const int fd = mkstemp(name);
		if (fd < 0) {
			return;
		}
		close(fd);
		kaMultiViewDemo demo;
		kaFile_Memory out("bench.mvd");
		MultiViewDemoFileTestAccess::File(demo) = &out;
		MultiViewDemoFileTestAccess::Header(demo) = {1, 3, 0x3F, 0x1F, 2, 42, 0x10000, 60, 0, 0, 50, 0, 0};
		bool ok = demo.WriteHeader();
		std::vector<unsigned char> snapshot(SNAPSHOT_BYTES);
		uint32_t seed = 12345;
		for (int s = 1; ok && s <= SNAPSHOTS; s++) {
			NextSnapshot(snapshot, seed);
			ok = demo.WriteRecord(MVD_RECORD_SNAPSHOT, 2, MVD_RECORD_REQUIRED, snapshot.data(), SNAPSHOT_BYTES, false);
		}
		MultiViewDemoFileTestAccess::File(demo) = nullptr;
		FILE *fp = std::fopen(name, "wb");
		if (!ok || fp == nullptr || std::fwrite(out.GetDataPtr(), 1, out.Length(), fp) != size_t(out.Length())) {
			if (fp != nullptr) {
				std::fclose(fp);
			}
			unlink(name);
			return;
		}
		std::fclose(fp);
		path = name;
		length = out.Length();
	}
	~Recording() {
		if (!path.empty()) {
			unlink(path.c_str());
		}
	}

	std::string path;
	int64_t length = 0;
};

const Recording &TheRecording() {
	static Recording recording;
	return recording;
}

// Every record read back is the snapshot written, byte for byte, and then the file ends.
bool ReadsTheSnapshots(const Recording &rec) {
	kaMultiViewDemo demo;
	kaMultiViewDemo::record_t record;
	FILE *fp = std::fopen(rec.path.c_str(), "rb");
	if (fp == nullptr) {
		return false;
	}
	kaFile *file = kaFileSystemLocal::NewPermanentFile(fp, rec.path.c_str(), rec.path.c_str(), FS_READ,
	                                                    kaFileSystemLocal::DirectFileLength(fp));
	kaMultiViewDemo::header_t header;
	bool same = demo.ReadHeader(file, header);
	std::vector<unsigned char> snapshot(SNAPSHOT_BYTES);
	uint32_t seed = 12345;
	for (int s = 1; same && s <= SNAPSHOTS; s++) {
		NextSnapshot(snapshot, seed);
		same = demo.ReadRecord(file, record) == 0 && record.type == MVD_RECORD_SNAPSHOT &&
		       record.payload.Num() == SNAPSHOT_BYTES &&
		       std::memcmp(record.payload.Ptr(), snapshot.data(), SNAPSHOT_BYTES) == 0;
	}
	same = same && demo.ReadRecord(file, record) == 1;
	delete file;
	return same;
}

// zlib's CRC-32 of the file as the baseline reads it, in pieces or whole.
uLong PlainCrc(const Recording &rec, std::vector<unsigned char> &buffer) {
	FILE *fp = std::fopen(rec.path.c_str(), "rb");
	uLong crc = crc32(0L, Z_NULL, 0);
	size_t n;
	while (fp != nullptr && (n = std::fread(buffer.data(), 1, buffer.size(), fp)) > 0) {
		crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
	}
	if (fp != nullptr) {
		std::fclose(fp);
	}
	return crc;
}

bool WholeFileCrcAgrees(const Recording &rec, uLong pieces) {
	std::ifstream in(rec.path, std::ios::binary);
	const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	return static_cast<int64_t>(bytes.size()) == rec.length &&
	       crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())) == pieces;
}

void BM_MultiViewDemoRead_Ours(benchmark::State &state) {
	const Recording &rec = TheRecording();
	if (rec.path.empty()) {
		state.SkipWithError("could not write the recording");
		return;
	}
	if (!BenchRequire(state, ReadsTheSnapshots(rec), "the records read back differ from the snapshots written")) {
		return;
	}
	kaMultiViewDemo demo;
	kaMultiViewDemo::record_t record;
	for (auto _ : state) {
		FILE *fp = std::fopen(rec.path.c_str(), "rb");
		kaFile *file = kaFileSystemLocal::NewPermanentFile(fp, rec.path.c_str(), rec.path.c_str(), FS_READ,
		                                                    kaFileSystemLocal::DirectFileLength(fp));
		kaMultiViewDemo::header_t header;
		int records = 0;
		int result = demo.ReadHeader(file, header) ? 0 : 2;
		while (result == 0) {
			result = demo.ReadRecord(file, record);
			records += result == 0;
		}
		delete file;
		if (result != 1 || records != SNAPSHOTS) {
			state.SkipWithError(demo.GetErrorText());
			return;
		}
	}
	state.SetBytesProcessed(state.iterations() * rec.length);
}
BENCHMARK(BM_MultiViewDemoRead_Ours)->Unit(benchmark::kMillisecond);

void BM_MultiViewDemoRead_PlainReadZlibCrc32(benchmark::State &state) {
	const Recording &rec = TheRecording();
	if (rec.path.empty()) {
		state.SkipWithError("could not write the recording");
		return;
	}
	std::vector<unsigned char> buffer(SNAPSHOT_BYTES);
	if (!BenchRequire(state, WholeFileCrcAgrees(rec, PlainCrc(rec, buffer)), "the pieces' CRC-32 is not the file's")) {
		return;
	}
	for (auto _ : state) {
		benchmark::DoNotOptimize(PlainCrc(rec, buffer));
	}
	state.SetBytesProcessed(state.iterations() * rec.length);
}
BENCHMARK(BM_MultiViewDemoRead_PlainReadZlibCrc32)->Unit(benchmark::kMillisecond);

} // namespace
