/*
 * Checks the disabled effects manager: the virtual slot numbers of its interface, its fixed
 * answers to effect calls, and the list of trace models it owns until they are freed or it is shut
 * down. The replaced delete operators hand pointers to NoteFreed, which keeps their addresses in a
 * global array while a FreedWatch lives, and the tests then ask the watch how often a model was
 * given back. With VELMOR_TSAN defined the operators stay out, so a test that counts frees skips
 * its remainder at the first watch.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <gtest/gtest.h>

#include "support/SlotOf.h"

#include "effects/EffectsManager.h"
#include "lib/geometry/TraceModel.h"

// The registry owns its models, so what it deletes is watched at the allocator: this test program
// replaces the global allocation functions and records every pointer given back.
namespace {

// A fixed array, because a growing container would call the allocation functions from inside
// operator delete. Pointers past the 64th are dropped, so a watched scope must free fewer than
// that for its counts to hold.
constexpr int MAX_WATCHED = 64;
void *freedPointers[MAX_WATCHED];
int numFreed = 0;
bool watching = false;

// Runs before the block is released and keeps only the address, which is compared later and never
// dereferenced.
void NoteFreed(void *p) {
	if (watching && p != nullptr && numFreed < MAX_WATCHED) {
		freedPointers[numFreed++] = p;
	}
}

} // namespace

#ifndef VELMOR_TSAN
// malloc(0) may return null, which would look like exhausted memory here, so an empty request
// takes one byte.
void *operator new(std::size_t size) {
	if (void *p = std::malloc(size != 0 ? size : 1)) {
		return p;
	}
	throw std::bad_alloc();
}

void operator delete(void *p) noexcept {
	NoteFreed(p);
	std::free(p);
}

// The compiler may pick this sized form when it knows the type. It records the pointer itself
// instead of forwarding, so one delete is noted once.
void operator delete(void *p, std::size_t) noexcept {
	NoteFreed(p);
	std::free(p);
}
#endif

namespace VELMOR_FILE_SCOPE {

namespace {

// The state is global, so watches must not nest: an inner one would clear the outer one's records
// and end its recording.
class FreedWatch {
public:
	FreedWatch() {
		numFreed = 0;
		watching = true;
	}
	~FreedWatch() { watching = false; }
	// Counts by address, not by object: a block handed out again and freed again within one watch
	// counts twice.
	int TimesFreed(const void *p) const {
		int n = 0;
		for (int i = 0; i < numFreed; i++) {
			n += freedPointers[i] == p ? 1 : 0;
		}
		return n;
	}
};

kaTraceModel *NewBox(float size) {
	kaTraceModel *trm = new kaTraceModel;
	trm->SetupBox(size);
	return trm;
}

// Slots run without a gap from 2 to 22, so a virtual inserted or moved within the interface shifts
// those behind it and fails here.
TEST(EffectsManagerTest, InterfaceSlotsStayWhereModulesExpectThem) {
	const std::pair<int, int> slots[] = {
	    {SlotOf(&moVUZManager::Init), 2},
	    {SlotOf(&moVUZManager::Shutdown), 3},
	    {SlotOf(&moVUZManager::PlayEffect), 4},
	    {SlotOf(&moVUZManager::ServiceEffect), 5},
	    {SlotOf(&moVUZManager::RenderEffect), 6},
	    {SlotOf(&moVUZManager::StopEffect), 7},
	    {SlotOf(&moVUZManager::IsEffectStopped), 8},
	    {SlotOf(&moVUZManager::SetEffectStopped), 9},
	    {SlotOf(&moVUZManager::FreeEffect), 10},
	    {SlotOf(&moVUZManager::EffectDuration), 11},
	    {SlotOf(&moVUZManager::CheckDefForSound), 12},
	    {SlotOf(&moVUZManager::BeginLevelLoad), 13},
	    {SlotOf(&moVUZManager::EndLevelLoad), 14},
	    {SlotOf(&moVUZManager::StartFrame), 15},
	    {SlotOf(&moVUZManager::EndFrame), 16},
	    {SlotOf(&moVUZManager::Filtered), 17},
	    {SlotOf(&moVUZManager::UpdateRateTimes), 18},
	    {SlotOf(&moVUZManager::CanPlayRateLimited), 19},
	    {SlotOf(&moVUZManager::AddTraceModel), 20},
	    {SlotOf(&moVUZManager::GetTraceModel), 21},
	    {SlotOf(&moVUZManager::FreeTraceModel), 22},
	};
	for (const auto &[slot, expected] : slots) {
		EXPECT_EQ(slot, expected);
	}
}

TEST(EffectsManagerTest, DisabledManagerIsWhatVuzStartsWith) {
	// Holds only while vuz is untouched: a test in the same process that redirects it must put it
	// back.
	EXPECT_EQ(vuz, static_cast<moVUZManager *>(&vuzDisabled));
	EXPECT_EQ(vuzDisabled.GetTraceModel(0), nullptr);
}

TEST(EffectsManagerTest, EffectRequestsAreAcceptedAndDoNothing) {
	moVUZManagerDisabled manager;
	moVUZManager &m = manager;
	EXPECT_TRUE(m.Init());

	// The effect is opaque to the manager: its bytes must come back as they went in.
	unsigned char storage[64];
	std::memset(storage, 0x5a, sizeof(storage));
	unsigned char before[sizeof(storage)];
	std::memcpy(before, storage, sizeof(storage));
	// No real effect lies behind this pointer. A manager that wrote through it would disturb the
	// 0x5a pattern compared at the end.
	moRenderEffect *effect = reinterpret_cast<moRenderEffect *>(storage);

	EXPECT_FALSE(m.PlayEffect(effect, 1.5f));
	EXPECT_FALSE(m.ServiceEffect(effect, 2.0f, 2.0f));
	EXPECT_EQ(m.RenderEffect(effect, nullptr), nullptr);
	m.StopEffect(effect);
	EXPECT_FALSE(m.IsEffectStopped(effect));
	m.SetEffectStopped(effect, true);
	EXPECT_FALSE(m.IsEffectStopped(effect));
	m.FreeEffect(effect);
	EXPECT_EQ(m.EffectDuration(effect), 0.0f);
	EXPECT_FALSE(m.CheckDefForSound(nullptr));
	m.BeginLevelLoad();
	m.EndLevelLoad();
	m.StartFrame();
	m.EndFrame();
	EXPECT_TRUE(m.Filtered("smoke", 0));
	EXPECT_TRUE(m.Filtered(nullptr, 3));
	m.UpdateRateTimes();
	EXPECT_FALSE(m.CanPlayRateLimited(0));
	EXPECT_EQ(std::memcmp(storage, before, sizeof(storage)), 0);
	EXPECT_TRUE(m.Shutdown());
}

TEST(EffectsManagerTest, TraceModelIndicesAreNeverReused) {
	moVUZManagerDisabled manager;
	kaTraceModel *models[4] = {NewBox(1.0f), NewBox(2.0f), NewBox(3.0f), NewBox(4.0f)};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(manager.AddTraceModel(models[i]), i);
	}
	{
		FreedWatch watch;
#ifdef VELMOR_TSAN
		GTEST_SKIP() << "the thread sanitizer owns the allocation functions";
#endif
		manager.FreeTraceModel(1);
		EXPECT_EQ(watch.TimesFreed(models[1]), 1);
		// Freeing again, or outside the list, deletes nothing more.
		manager.FreeTraceModel(1);
		manager.FreeTraceModel(7);
		manager.FreeTraceModel(-1);
		// With three models added, 3 is the first index past the end.
		manager.FreeTraceModel(3);
		EXPECT_EQ(watch.TimesFreed(models[1]), 1);
		EXPECT_EQ(watch.TimesFreed(models[0]) + watch.TimesFreed(models[2]), 0);
	}

	const std::pair<int, kaTraceModel *> lookups[] = {
	    {0, models[0]}, {1, nullptr}, {2, models[2]}, {-1, nullptr}, {3, nullptr}, {7, nullptr},
	};
	for (const auto &[index, expected] : lookups) {
		EXPECT_EQ(manager.GetTraceModel(index), expected) << "index " << index;
	}
	// The freed slot stays: the next model comes after it.
	EXPECT_EQ(manager.AddTraceModel(models[3]), 3);
	EXPECT_EQ(manager.GetTraceModel(3), models[3]);
	EXPECT_EQ(manager.GetTraceModel(1), nullptr);
	// Destroying the manager does not delete its models, so this call releases 0, 2 and 3.
	manager.Shutdown();
}

TEST(EffectsManagerTest, ShutdownDeletesEveryModelAndStartsTheIndicesAgain) {
	moVUZManagerDisabled manager;
	kaTraceModel *models[20];
	for (int i = 0; i < 20; i++) {
		models[i] = NewBox(1.0f + i);
		ASSERT_EQ(manager.AddTraceModel(models[i]), i);
	}
	// Freed before the watch begins, so model 5 must show zero frees below; a one there would mean
	// Shutdown deleted it twice.
	manager.FreeTraceModel(5);
	{
		FreedWatch watch;
#ifdef VELMOR_TSAN
		GTEST_SKIP() << "the thread sanitizer owns the allocation functions";
#endif
		EXPECT_TRUE(manager.Shutdown());
		for (int i = 0; i < 20; i++) {
			EXPECT_EQ(watch.TimesFreed(models[i]), i == 5 ? 0 : 1) << "model " << i;
		}
	}
	EXPECT_EQ(manager.GetTraceModel(0), nullptr);
	EXPECT_EQ(manager.GetTraceModel(19), nullptr);

	kaTraceModel *next = NewBox(8.0f);
	EXPECT_EQ(manager.AddTraceModel(next), 0);
	EXPECT_EQ(manager.GetTraceModel(0), next);
	{
		// A fresh watch starts from zero, which matters because the new box may sit at an address
		// the first watch recorded.
		FreedWatch watch;
#ifdef VELMOR_TSAN
		GTEST_SKIP() << "the thread sanitizer owns the allocation functions";
#endif
		manager.Shutdown();
		EXPECT_EQ(watch.TimesFreed(next), 1);
		// A second shutdown has nothing left to delete.
		const int freedSoFar = numFreed;
		manager.Shutdown();
		EXPECT_EQ(numFreed, freedSoFar);
	}
}

TEST(EffectsManagerTest, DestructorLeavesTheModelsToTheirOwner) {
	kaTraceModel *model = NewBox(1.0f);
	{
		FreedWatch watch;
#ifdef VELMOR_TSAN
		GTEST_SKIP() << "the thread sanitizer owns the allocation functions";
#endif
		{
			// The inner block ends the manager's life while the watch is still recording.
			moVUZManagerDisabled manager;
			EXPECT_EQ(manager.AddTraceModel(model), 0);
		}
		EXPECT_EQ(watch.TimesFreed(model), 0);
	}
	delete model;
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
