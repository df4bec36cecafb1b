// Random operation sequences through a dynamic block pool: allocations, resizes, frees, frees of
// stale pointers and releases of empty base blocks, with every invariant checked after each step.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/common/Exception.h"
#include "renderer/geometry/DynamicBlockAlloc.h"
#include "renderer/geometry/DynamicBlockAllocCheck.h"

namespace {

typedef kaDynamicBlockAlloc<int, 1 << 14, 1024> Pool;

struct live_t {
	int *p;
	int count;
	int seed;
};

void Fill(const live_t &l) {
	for (int i = 0; i < l.count; i++) {
		l.p[i] = l.seed ^ i;
	}
}

bool Intact(const live_t &l, int count) {
	for (int i = 0; i < count; i++) {
		if (l.p[i] != (l.seed ^ i)) {
			return false;
		}
	}
	return true;
}

[[noreturn]] void Fail(const char *what, const std::string &why) {
	std::fprintf(stderr, "%s: %s\n", what, why.c_str());
	std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	Pool pool;
	pool.Init();
	velmorTest::DynamicBlockAllocCheck<Pool> check;
	std::vector<live_t> live;
	std::vector<int *> stale;

	size_t at = 0;
	auto byte = [&]() -> unsigned { return at < size ? data[at++] : 0u; };
	while (at < size) {
		const unsigned op = byte() % 6;
		const unsigned a = byte();
		const unsigned b = byte();
		const int count = static_cast<int>(((a << 8) | b) % 6000) - 4; // a few zero and negative counts
		switch (op) {
		case 0:
		case 1: {
			int *p = pool.Alloc(count);
			if (count <= 0) {
				if (p != nullptr) {
					Fail("alloc", "a count of 0 or less was served");
				}
				break;
			}
			if (p == nullptr) {
				Fail("alloc", "refused a small request");
			}
			live.push_back({p, count, static_cast<int>(a * 131 + b)});
			Fill(live.back());
			break;
		}
		case 2: {
			if (live.empty()) {
				break;
			}
			live_t &l = live[a % live.size()];
			int *old = l.p;
			int *p = pool.Resize(l.p, count);
			if (count <= 0) {
				stale.push_back(old);
				live[a % live.size()] = live.back();
				live.pop_back();
				break;
			}
			if (p == nullptr) {
				Fail("resize", "refused a small request");
			}
			l.p = p;
			if (!Intact(l, count < l.count ? count : l.count)) {
				Fail("resize", "contents lost");
			}
			if (p != old) {
				stale.push_back(old);
			}
			l.count = count;
			Fill(l);
			break;
		}
		case 3: {
			if (live.empty()) {
				break;
			}
			const size_t i = a % live.size();
			if (!Intact(live[i], live[i].count)) {
				Fail("free", "contents lost");
			}
			pool.Free(live[i].p);
			stale.push_back(live[i].p);
			live[i] = live.back();
			live.pop_back();
			break;
		}
		case 4: {
			if (stale.empty()) {
				break;
			}
			int *p = stale[a % stale.size()];
			bool isLive = false;
			for (const live_t &l : live) {
				isLive |= l.p == p;
			}
			if (isLive) {
				break;
			}
			bool threw = false;
			try {
				pool.Free(p);
			} catch (const kaException &) {
				threw = true;
			}
			if (!threw) {
				Fail("stale free", "accepted");
			}
			break;
		}
		default:
			pool.FreeEmptyBaseBlocks();
			stale.clear(); // their memory may be back with the heap
			break;
		}
		check.Observe(pool);
		const std::string why = check.Check(pool);
		if (!why.empty()) {
			Fail("invariant", why);
		}
	}
	for (const live_t &l : live) {
		if (!Intact(l, l.count)) {
			Fail("end", "contents lost");
		}
	}
	return 0;
}
