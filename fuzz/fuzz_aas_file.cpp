// Navigation file text through the reader, as the game module loads it at map start. Every file
// that loads is then asked every query at points drawn from a generator seeded by the input, so
// a run is repeatable: the geometric queries, the trace with and without lists, blocking flags
// and getting out of solid, the area goal points and the statistics. A loaded file is written
// and read back; writing that again gives the same text once the links are in file order.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "collision/aas/AASFile_local.h"
#include "engine/files/FileSystem.h"

namespace {

MemoryFileSystem fs;

// xorshift64*, seeded from the input bytes.
class Draw {
public:
	Draw(const uint8_t *data, size_t size) {
		state = 1469598103934665603ull;
		for (size_t i = 0; i < size; i++) {
			state = (state ^ data[i]) * 1099511628211ull;
		}
		if (state == 0) {
			state = 1;
		}
	}
	uint32_t Next() {
		state ^= state >> 12;
		state ^= state << 25;
		state ^= state >> 27;
		return static_cast<uint32_t>((state * 2685821657736338717ull) >> 32);
	}
	int Below(int n) { return n > 0 ? static_cast<int>(Next() % static_cast<uint32_t>(n)) : 0; }
	float Between(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() & 0xffffff) / 16777215.0f; }

private:
	uint64_t state;
};

// Points mostly in and around the geometry, some anywhere a map may reach.
kaVec3 Point(Draw &draw, const kaBounds &around) {
	if (draw.Below(8) == 0 || around.IsCleared()) {
		return kaVec3(draw.Between(-65536.0f, 65536.0f), draw.Between(-65536.0f, 65536.0f),
		              draw.Between(-65536.0f, 65536.0f));
	}
	kaVec3 p;
	for (int i = 0; i < 3; i++) {
		p[i] = draw.Between(around[0][i] - 64.0f, around[1][i] + 64.0f);
	}
	return p;
}

void Query(kaAASFileLocal &file, Draw &draw) {
	kaBounds around;
	around.Clear();
	for (int i = 0; i < file.vertices.Num(); i++) {
		const kaVec3 &v = file.vertices[i];
		// Only sane coordinates widen the box the points are drawn from.
		if (v.x > -1e6f && v.x < 1e6f && v.y > -1e6f && v.y < 1e6f && v.z > -1e6f && v.z < 1e6f) {
			around.AddPoint(v);
		}
	}
	const kaAASFile &query = file;
	const int numAreas = file.areas.Num();
	for (int round = 0; round < 16; round++) {
		if (file.edges.Num() > 0) {
			const int e = draw.Below(file.edges.Num());
			query.EdgeCenter(e);
			query.EdgeBounds(draw.Below(2) ? e : -e);
		}
		if (file.faces.Num() > 0) {
			const int f = draw.Below(file.faces.Num());
			query.FaceCenter(f);
			query.FaceBounds(f);
		}
		if (numAreas > 0) {
			const int a = draw.Below(numAreas);
			query.AreaCenter(a);
			query.AreaBounds(a);
			file.AreaReachableGoal(a);
			file.AreaContentsTravelFlags(a);
			kaVec3 p = Point(draw, around);
			query.PushPointIntoAreaNum(a, p);
		}

		const kaVec3 p = Point(draw, around);
		const int area = query.PointAreaNum(p);
		Check(area >= 0 && area < (numAreas > 0 ? numAreas : 1));
		const int flags = static_cast<int>(draw.Next());
		const int exclude = draw.Below(2) ? 0 : static_cast<int>(draw.Next());
		const kaBounds search(kaVec3(-draw.Between(0.0f, 128.0f), -draw.Between(0.0f, 128.0f), -draw.Between(0.0f, 128.0f)),
		                      kaVec3(draw.Between(0.0f, 128.0f), draw.Between(0.0f, 128.0f), draw.Between(0.0f, 128.0f)));
		Guarded([&] {
			const int reachable = query.PointReachableAreaNum(p, search, flags, exclude);
			Check(reachable >= 0 && reachable < (numAreas > 0 ? numAreas : 1));
		});
		const int inBounds = query.BoundsReachableAreaNum(kaBounds(p + search[0], p + search[1]), flags, exclude);
		Check(inBounds >= 0 && inBounds < (numAreas > 0 ? numAreas : 1));

		int areaList[8];
		kaVec3 pointList[8];
		aasTrace_s trace;
		trace.blockFlags = draw.Below(2) ? 0 : static_cast<int>(draw.Next());
		trace.blockTravelFlags = draw.Below(2) ? 0 : static_cast<int>(draw.Next());
		trace.getOutOfSolid = draw.Below(2);
		if (draw.Below(4) != 0) {
			trace.maxAreas = draw.Below(9);
			trace.areaList = areaList;
			trace.pointList = draw.Below(2) ? pointList : nullptr;
		}
		const kaVec3 end = Point(draw, around);
		Guarded([&] {
			query.Trace(trace, p, end);
			Check(trace.numAreas >= 0 && trace.numAreas <= trace.maxAreas);
			Check(trace.fraction >= 0.0f && trace.fraction <= 1.0f);
			Check(trace.lastAreaNum >= 0 && trace.lastAreaNum < (numAreas > 0 ? numAreas : 1));
			for (int i = 0; i < trace.numAreas && trace.areaList != nullptr; i++) {
				Check(areaList[i] > 0 && areaList[i] < numAreas);
			}
		});
	}
	file.MemorySize();
	file.NumReachabilities();
	file.PrintInfo();
}

// Whole-number texts from 2^32 on do not read back as the value written (the lexer wraps them),
// so files holding such coordinates are left out of the write-and-read-back comparison.
bool ReadsBack(float f) {
	return std::fabs(f) < 4294967296.0f;
}

bool CoordinatesReadBack(const kaAASFileLocal &file) {
	for (int i = 0; i < file.planeList.Num(); i++) {
		const kaPlane &p = file.planeList[i];
		if (!ReadsBack(p.a) || !ReadsBack(p.b) || !ReadsBack(p.c) || !ReadsBack(p.d)) {
			return false;
		}
	}
	for (int i = 0; i < file.vertices.Num(); i++) {
		const kaVec3 &v = file.vertices[i];
		if (!ReadsBack(v.x) || !ReadsBack(v.y) || !ReadsBack(v.z)) {
			return false;
		}
	}
	for (int i = 0; i < file.areas.Num(); i++) {
		for (const kaReachability *r = file.areas[i].reach; r != nullptr; r = r->next) {
			for (int k = 0; k < 3; k++) {
				if (!ReadsBack(r->start[k]) || !ReadsBack(r->end[k])) {
					return false;
				}
			}
		}
	}
	return true;
}

void Init() {
	static bool started = false;
	if (started) {
		return;
	}
	started = true;
	FuzzStartConsole();
	fileSystem = &fs;
	kaLib::fileSystem = &fs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	Init();
	fs.files.clear();
	fs.files["maps/fuzz.aas48"] = std::string(reinterpret_cast<const char *>(data), size);

	kaAASFileLocal file;
	bool loaded = false;
	Guarded([&] { loaded = file.Load("maps/fuzz.aas48", 0); });
	if (!loaded) {
		return 0;
	}
	Draw draw(data, size);
	Query(file, draw);

	// What was read is written so it reads again; the second write has the links in file order.
	if (!CoordinatesReadBack(file)) {
		return 0;
	}
	bool written = false;
	Guarded([&] { written = file.Write("maps/once.aas48", 1); });
	Check(written);
	kaAASFileLocal once;
	kaAASFileLocal twice;
	bool reread = false;
	Guarded([&] {
		reread = once.Load("maps/once.aas48", 1) && once.Write("maps/twice.aas48", 1) &&
		         twice.Load("maps/twice.aas48", 1) && twice.Write("maps/thrice.aas48", 1);
	});
	Check(reread);
	// The settings block is left out: its extension is written as it was read, quotes and all.
	const std::string &onceText = fs.files["maps/once.aas48"];
	const std::string &thriceText = fs.files["maps/thrice.aas48"];
	Check(thriceText.substr(thriceText.find("\nplanes ")) == onceText.substr(onceText.find("\nplanes ")));
	return 0;
}
