#pragma once

// Fixtures that take over what the whole process shares (the file system, the declaration
// manager, the collision or model managers, the renderer module) hold it one at a time. Asking for
// a fixture other than the one in place first destroys that one, and then puts back the service
// pointers it found, so each benchmark sees the process as its own fixture left it, whatever ran
// before it and in whatever order. Set-up stays lazy and is kept while the same fixture's
// benchmarks follow each other.

#include <memory>
#include <typeinfo>

struct BenchHeldFixture {
	const std::type_info *type = nullptr;
	std::shared_ptr<void> saved;
	std::shared_ptr<void> fixture;

	BenchHeldFixture() = default;
	BenchHeldFixture(const BenchHeldFixture &) = delete;
	BenchHeldFixture &operator=(const BenchHeldFixture &) = delete;
	~BenchHeldFixture() { Release(); }

	// The fixture first, then what was saved before it was built.
	void Release() {
		type = nullptr;
		fixture.reset();
		saved.reset();
	}
};

inline BenchHeldFixture &BenchHeld() {
	static BenchHeldFixture held;
	return held;
}

// Nothing beyond the fixture's own destructor to put back.
struct BenchNothingSaved {};

// The fixture of type Fixture, built if another one (or none) is in place. Saved is built before the
// fixture and destroyed after it: it keeps the service pointers the fixture overwrites.
template <class Fixture, class Saved = BenchNothingSaved> Fixture &BenchTakeFixture() {
	BenchHeldFixture &held = BenchHeld();
	if (held.type != &typeid(Fixture)) {
		held.Release();
		held.saved = std::make_shared<Saved>();
		held.fixture = std::make_shared<Fixture>();
		held.type = &typeid(Fixture);
	}
	return *static_cast<Fixture *>(held.fixture.get());
}

// For a benchmark that sets up what it needs itself: whatever fixture is in place is put away first.
inline void BenchReleaseFixture() {
	BenchHeld().Release();
}
