// The retained view's life over a host that supplies only what every host must: starting and
// joining the shared core, the owner-thread gate, renderer slots, statistics and teardown.

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingRetainedHost.h"
#include "support/RetainedRuntimeAccess.h"
#include "support/TestPaths.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/Decorator.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/Filter.h"
#include "ui/retained/rml/style/PropertyDictionary.h"
#include "ui/retained/runtime/Runtime.h"
#include "ui/retained/runtime/RuntimeImpl.h"

namespace VELMOR_FILE_SCOPE {

namespace {

using velmor::ui::Runtime;
using velmor::ui::RuntimeCanvasIdentity;
using velmor::ui::RuntimeStatistics;
using velmor::ui::RuntimeTestAccess;

// Both texts are compared with whole log lines, so a change of one word in the runtime's message
// fails the cases that look for it.
const char *const SECOND_HOST = "Live retained contexts must share the same host";
const char *const LEAKED_LEASE = "Retained context leaked a composition lease";

// A running count over the whole process. The cases read it before and after a step and compare
// the difference, since earlier cases have already moved it.
int Initialises() {
	return Rml::detail::TestHooks().initialise_calls;
}

int Shutdowns() {
	return Rml::detail::TestHooks().shutdown_calls;
}

uint64_t Generation(Runtime &runtime) {
	return RuntimeTestAccess::Canvas(runtime).generation;
}

std::string ContextName(Runtime &runtime) {
	return RuntimeTestAccess::Impl(runtime).contextName;
}

// The first line with exactly this text decides. False means either that no such line exists or
// that it was logged as not serious, so the callers also check the count with Logged.
bool LoggedSerious(const RecordingRetainedHost &host, const std::string &text) {
	for (const RecordingRetainedHost::LogLine &line : host.logs) {
		if (line.text == text) {
			return line.serious;
		}
	}
	return false;
}

// Runs on a thread of its own and waits for it.
void OffThread(const std::function<void()> &work) {
	// The join comes before the return, so work may capture the caller's locals by reference and
	// the caller may read what it wrote without a lock.
	std::thread thread(work);
	thread.join();
}

// Each case is a function of its own because a failed ASSERT returns from the function it stands
// in: it ends that one case, its locals are destroyed, and the loop in the test goes on with the
// next.
struct LifecycleCase {
	const char *name;
	std::function<void()> run;
};

const LifecycleCase LIFECYCLE_CASES[] = {
    {"two runtimes on one host share one core start",
     [] {
	     // The host is declared before the views and so is destroyed after them; a view's teardown
	     // still finds its host. The other cases keep the same order.
	     RecordingRetainedHost host;
	     // Context names are numbered from this counter, so starting it at 0 makes the next two
	     // names end in 1 and 2. The reset relies on no context being alive, because a name
	     // already in use is refused.
	     velmor::ui::detail::ContextCounter() = 0;
	     const int initialised = Initialises();
	     Runtime first(host);
	     Runtime second(host);
	     ASSERT_TRUE(first.Initialize());
	     ASSERT_TRUE(second.Initialize());
	     // Plus one, not plus two: the second view joins the core that the first one started.
	     EXPECT_EQ(Initialises(), initialised + 1);
	     EXPECT_NE(Rml::GetContext("velmor-retained-1"), nullptr);
	     EXPECT_NE(Rml::GetContext("velmor-retained-2"), nullptr);
	     EXPECT_EQ(ContextName(first), "velmor-retained-1");
	     EXPECT_EQ(second.Statistics().liveContexts, 2u);
	     EXPECT_EQ(second.Statistics().rendererSlots, 2u);
	     EXPECT_TRUE(host.logs.empty());
     }},
    {"a second host is refused while the first is live",
     [] {
	     RecordingRetainedHost host;
	     RecordingRetainedHost other;
	     Runtime first(host);
	     Runtime second(other);
	     ASSERT_TRUE(first.Initialize());
	     // Read after the first view is up, so the comparison below shows that the refused view
	     // added no context.
	     const int contexts = Rml::GetNumContexts();
	     EXPECT_FALSE(second.Initialize());
	     EXPECT_EQ(other.Logged(SECOND_HOST), 1);
	     EXPECT_TRUE(LoggedSerious(other, SECOND_HOST));
	     EXPECT_EQ(host.Logged(SECOND_HOST), 0);
	     EXPECT_EQ(Rml::GetNumContexts(), contexts);
	     // The refusal comes before anything is set up on the other host: it has no lease table,
	     // and the view's statistics are still the defaults.
	     EXPECT_EQ(other.Leases(), nullptr);
	     EXPECT_EQ(second.Statistics(), RuntimeStatistics());
	     first.Shutdown();
	     // Read after the first view's shutdown. With no live view left the core is free to take
	     // another host, and the same object that was refused can be initialised, at the cost of a
	     // new core start.
	     const int initialised = Initialises();
	     EXPECT_TRUE(second.Initialize());
	     EXPECT_EQ(Initialises(), initialised + 1);
	     EXPECT_NE(other.Leases(), nullptr);
     }},
    {"Initialize twice creates nothing new",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     ASSERT_TRUE(runtime.Initialize());
	     const std::string name = ContextName(runtime);
	     const int contexts = Rml::GetNumContexts();
	     const int initialised = Initialises();
	     EXPECT_TRUE(runtime.Initialize());
	     EXPECT_EQ(ContextName(runtime), name);
	     EXPECT_EQ(Rml::GetNumContexts(), contexts);
	     EXPECT_EQ(Initialises(), initialised);
	     EXPECT_EQ(runtime.Statistics().rendererSlots, 1u);
     }},
    {"the only view's shutdown ends the core, and a new Initialize starts it again",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     ASSERT_TRUE(runtime.Initialize());
	     const std::string name = ContextName(runtime);
	     const int shutdowns = Shutdowns();
	     runtime.Shutdown();
	     EXPECT_EQ(Shutdowns(), shutdowns + 1);
	     EXPECT_EQ(Rml::GetContext(name), nullptr);
	     EXPECT_FALSE(runtime.IsLoaded());
	     const int initialised = Initialises();
	     ASSERT_TRUE(runtime.Initialize());
	     EXPECT_EQ(Initialises(), initialised + 1);
	     // The name counter runs on across the restart, so the same view gets a new context name.
	     // A name kept from before Shutdown no longer finds its context.
	     EXPECT_NE(ContextName(runtime), name);
	     // The lease table stays with the host across the restart.
	     EXPECT_NE(host.Leases(), nullptr);
     }},
    {"a later view reuses a free slot with zeroed counters",
     [] {
	     RecordingRetainedHost host;
	     // The keeper holds the core up while the first view shuts down. Without it that shutdown
	     // would end the core, and the slot pointer taken below could not be compared afterwards.
	     Runtime keeper(host);
	     Runtime first(host);
	     Runtime second(host);
	     ASSERT_TRUE(keeper.Initialize());
	     ASSERT_TRUE(first.Initialize());
	     velmor::ui::detail::RendererSlot *slot = RuntimeTestAccess::Impl(first).slot;
	     const velmor::ui::detail::Renderer *renderer = slot->renderer.get();
	     // A non-zero count is planted so that the later zero proves a reset and not merely an
	     // untouched counter.
	     slot->statistics.draws = 7;
	     first.Shutdown();
	     EXPECT_EQ(keeper.Statistics().liveContexts, 1u);
	     ASSERT_TRUE(second.Initialize());
	     EXPECT_EQ(RuntimeTestAccess::Impl(second).slot, slot);
	     // The renderer object stays in the slot while the slot is free; the next view takes over
	     // both instead of building new ones.
	     EXPECT_EQ(slot->renderer.get(), renderer);
	     const RuntimeStatistics statistics = second.Statistics();
	     EXPECT_EQ(statistics.draws, 0u);
	     EXPECT_EQ(statistics.collectTimings, 1);
	     // Two slots for three views: the keeper's and the reused one. A newly made slot would
	     // give 3.
	     EXPECT_EQ(statistics.rendererSlots, 2u);
	     EXPECT_EQ(statistics.liveContexts, 2u);
     }},
    {"Mutate from another thread is refused and changes nothing",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     const uint64_t generation = Generation(runtime);
	     // Each start value is the opposite of the expected answer, so a call that never ran or
	     // wrote nothing cannot pass.
	     bool mutated = true;
	     RuntimeCanvasIdentity there{1, 1};
	     int vacancy = 0;
	     bool callback = false;
	     OffThread([&] {
		     mutated = runtime.Mutate(false);
		     there = runtime.CanvasIdentity();
		     vacancy = runtime.NativeVacancy();
		     callback = runtime.HasActiveCanvasCallback();
	     });
	     EXPECT_FALSE(mutated);
	     // A refusal on a foreign thread leaves the generation alone, unlike the refusal inside a
	     // callback on the owner thread, which advances it.
	     EXPECT_EQ(Generation(runtime), generation);
	     EXPECT_EQ(there, RuntimeCanvasIdentity());
	     EXPECT_EQ(vacancy, 2);
	     // No callback is running here. Off the owner thread the answer is true all the same, so a
	     // caller there must not read it as proof of a running callback.
	     EXPECT_TRUE(callback);
	     EXPECT_EQ(runtime.CanvasIdentity().generation, generation);
	     EXPECT_FALSE(runtime.HasActiveCanvasCallback());
     }},
    {"a callback on the owner thread refuses but advances the generation",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     const uint64_t generation = Generation(runtime);
	     // The flag is set by hand to stand in for a running callback, and cleared again below to
	     // show that this refusal is temporary.
	     RuntimeTestAccess::Canvas(runtime).inCallback = 1;
	     EXPECT_FALSE(runtime.Mutate(false));
	     // Checked before Initialize is tried, so the single step in the generation belongs to
	     // this Mutate alone.
	     EXPECT_EQ(Generation(runtime), generation + 1);
	     EXPECT_FALSE(runtime.Initialize());
	     EXPECT_TRUE(runtime.HasActiveCanvasCallback());
	     EXPECT_EQ(runtime.NativeVacancy(), 2);
	     RuntimeTestAccess::Canvas(runtime).inCallback = 0;
	     EXPECT_TRUE(runtime.Mutate(false));
     }},
    {"a retired canvas refuses mutations but still shuts down",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     Runtime other(host);
	     ASSERT_TRUE(runtime.Initialize());
	     const std::string name = ContextName(runtime);
	     uint64_t generation = Generation(runtime);
	     runtime.RetireCanvasOwner();
	     EXPECT_EQ(Generation(runtime), generation + 1);
	     EXPECT_FALSE(runtime.Mutate(false));
	     // The argument decides on a retired view: false is refused and true is let through.
	     // Retirement is not undone, so ordinary work stays refused, as Initialize shows next.
	     EXPECT_TRUE(runtime.Mutate(true));
	     EXPECT_FALSE(runtime.Initialize());
	     // A retired view answers with the default identity, the same as one read from another
	     // thread, though its generation has moved on.
	     EXPECT_EQ(runtime.CanvasIdentity(), RuntimeCanvasIdentity());
	     const int shutdowns = Shutdowns();
	     runtime.Shutdown();
	     EXPECT_EQ(Rml::GetContext(name), nullptr);
	     EXPECT_EQ(Shutdowns(), shutdowns + 1);
	     generation = Generation(other);
	     // Retiring from a foreign thread does nothing: neither the flag nor the generation moves,
	     // and the view still accepts work on its owner thread.
	     OffThread([&] { other.RetireCanvasOwner(); });
	     EXPECT_EQ(RuntimeTestAccess::Canvas(other).retired, 0);
	     EXPECT_EQ(Generation(other), generation);
	     EXPECT_TRUE(other.Mutate(false));
     }},
    {"an exhausted canvas counter gives a view that refuses all work",
     [] {
	     RecordingRetainedHost host;
	     std::atomic<uint64_t> &counter = velmor::ui::detail::CanvasCounter();
	     // The counter is shared by the whole process, so its value is saved and put back;
	     // otherwise the views of later cases would be refused too.
	     const uint64_t saved = counter.load();
	     counter = std::numeric_limits<uint64_t>::max();
	     Runtime runtime(host);
	     // At the maximum the constructor leaves the counter where it is. Wrapping round to 0
	     // would let identities that were already given out come up again.
	     EXPECT_EQ(counter.load(), std::numeric_limits<uint64_t>::max());
	     counter = saved;
	     EXPECT_EQ(runtime.CanvasIdentity(), RuntimeCanvasIdentity());
	     EXPECT_FALSE(runtime.Mutate(false));
	     // Generation 0 belongs to a view without an identity, and the refused Mutate does not
	     // advance it. A usable new view starts at 1, as the last check of this case shows.
	     EXPECT_EQ(Generation(runtime), 0u);
	     const int initialised = Initialises();
	     EXPECT_FALSE(runtime.Initialize());
	     EXPECT_EQ(Initialises(), initialised);
	     EXPECT_EQ(host.Leases(), nullptr);
	     Runtime next(host);
	     // A view takes the counter's value as it stood before the step, so the first view after
	     // the restore has the saved number itself.
	     EXPECT_EQ(next.CanvasIdentity(), (RuntimeCanvasIdentity{saved, 1}));
     }},
    {"Statistics: zeros before Initialize, the slot's last counters after Shutdown",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     EXPECT_EQ(runtime.Statistics(), RuntimeStatistics());
	     ASSERT_TRUE(runtime.Initialize());
	     RuntimeTestAccess::Impl(runtime).slot->statistics.draws = 3;
	     RuntimeTestAccess::Impl(runtime).slot->statistics.frameMs = 1.5;
	     runtime.Shutdown();
	     // The comparison covers the whole record. Fields not set here keep their defaults, so the
	     // live context and slot counts must be back at zero while the slot's own counters are
	     // kept.
	     RuntimeStatistics expected;
	     expected.collectTimings = 1;
	     expected.draws = 3;
	     expected.frameMs = 1.5;
	     EXPECT_EQ(runtime.Statistics(), expected);
     }},
    {"InvalidateLayout sets both flags, InvalidatePaint only the paint flag",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     Runtime::Impl &impl = RuntimeTestAccess::Impl(runtime);
	     EXPECT_EQ(impl.layoutInvalid, 1);
	     EXPECT_EQ(impl.paintInvalid, 1);
	     // A new view starts with both flags set. They are cleared by hand before each call, or
	     // the checks would pass without the call doing anything.
	     impl.layoutInvalid = impl.paintInvalid = 0;
	     runtime.InvalidatePaint();
	     EXPECT_EQ(impl.layoutInvalid, 0);
	     EXPECT_EQ(impl.paintInvalid, 1);
	     impl.layoutInvalid = impl.paintInvalid = 0;
	     runtime.InvalidateLayout();
	     EXPECT_EQ(impl.layoutInvalid, 1);
	     EXPECT_EQ(impl.paintInvalid, 1);
     }},
    {"a lease left naming the renderer is reported and cleared at shutdown",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     ASSERT_TRUE(runtime.Initialize());
	     ASSERT_NE(host.Leases(), nullptr);
	     velmor::ui::CompositionLeaseTable &leases = *host.Leases();
	     // The entry is written directly, as a composition that never gave its lease back would
	     // leave it. The table belongs to the host and outlives the renderer, so a name left in it
	     // would dangle.
	     leases[5].renderer = RuntimeTestAccess::Impl(runtime).slot->renderer.get();
	     runtime.Shutdown();
	     EXPECT_EQ(host.Logged(LEAKED_LEASE), 1);
	     EXPECT_TRUE(LoggedSerious(host, LEAKED_LEASE));
	     EXPECT_EQ(leases[5].renderer, nullptr);
     }},
    {"a failed CreateContext returns the slot and drops the services",
     [] {
	     RecordingRetainedHost host;
	     Runtime keeper(host);
	     Runtime runtime(host);
	     ASSERT_TRUE(keeper.Initialize());
	     // The hook works once: it has to be set again for the second failure below, and the
	     // Initialize after that succeeds without clearing it.
	     Rml::detail::TestHooks().fail_next_create_context = true;
	     EXPECT_FALSE(runtime.Initialize());
	     EXPECT_EQ(RuntimeTestAccess::Impl(runtime).slot, nullptr);
	     EXPECT_EQ(RuntimeTestAccess::Impl(runtime).services, nullptr);
	     // The slot made for the failed view stays in the pool as a free one: two slots, but one
	     // live context.
	     EXPECT_EQ(keeper.Statistics().rendererSlots, 2u);
	     EXPECT_EQ(keeper.Statistics().liveContexts, 1u);
	     keeper.Shutdown();
	     // Alone, the failing view held the last reference: the core ends with it.
	     Rml::detail::TestHooks().fail_next_create_context = true;
	     const int shutdowns = Shutdowns();
	     // The failed start brings the core up and takes it down again within this one call, which
	     // is why the shutdown count moves although the view never had a context.
	     EXPECT_FALSE(runtime.Initialize());
	     EXPECT_EQ(Shutdowns(), shutdowns + 1);
	     EXPECT_TRUE(runtime.Initialize());
     }},
    {"core warnings raise the problem flag of a strict view only",
     [] {
	     RecordingRetainedHost host;
	     Runtime keeper(host);
	     ASSERT_TRUE(keeper.Initialize());
	     // The same refusal is played twice, first for a view that is not strict and then for a
	     // strict one, so the expected problem flag is simply the value of strict.
	     for (const uint8_t strict : {uint8_t(0), uint8_t(1)}) {
		     SCOPED_TRACE(int(strict));
		     // The name the view will ask for is taken, so the core refuses it with a warning.
		     const std::string taken = "velmor-retained-" + std::to_string(velmor::ui::detail::ContextCounter() + 1);
		     ASSERT_NE(Rml::CreateContext(taken, Rml::Vector2i(8, 8),
		                                  RuntimeTestAccess::Impl(keeper).slot->renderer.get()),
		               nullptr);
		     Runtime runtime(host);
		     RuntimeTestAccess::Impl(runtime).strict = strict;
		     EXPECT_FALSE(runtime.Initialize());
		     EXPECT_EQ(RuntimeTestAccess::Impl(runtime).problem, strict);
		     // This context was made directly in the core and belongs to no view, so no view's
		     // shutdown removes it. Left behind, it would break the check for zero contexts after
		     // the case.
		     EXPECT_TRUE(Rml::RemoveContext(taken));
	     }
	     EXPECT_EQ(RuntimeTestAccess::Impl(keeper).problem, 0);
	     EXPECT_EQ(keeper.Statistics().liveContexts, 1u);
     }},
    {"a view destroyed off its thread leaves its context to the owner thread",
     [] {
	     RecordingRetainedHost host;
	     Runtime keeper(host);
	     // Held by pointer so that the destructor itself can run on the other thread.
	     auto runtime = std::make_unique<Runtime>(host);
	     ASSERT_TRUE(keeper.Initialize());
	     ASSERT_TRUE(runtime->Initialize());
	     const std::string name = ContextName(*runtime);
	     const int shutdowns = Shutdowns();
	     OffThread([&] { runtime.reset(); });
	     EXPECT_NE(Rml::GetContext(name), nullptr);
	     // Until the owner thread gets to it, the orphaned context still counts as live. The
	     // keeper's shutdown then removes both contexts and ends the core once.
	     EXPECT_EQ(keeper.Statistics().liveContexts, 2u);
	     keeper.Shutdown();
	     EXPECT_EQ(Rml::GetContext(name), nullptr);
	     EXPECT_EQ(Shutdowns(), shutdowns + 1);
     }},
    {"the last view destroyed off its thread keeps the services for the next view",
     [] {
	     RecordingRetainedHost host;
	     auto runtime = std::make_unique<Runtime>(host);
	     ASSERT_TRUE(runtime->Initialize());
	     const std::string name = ContextName(*runtime);
	     const int shutdowns = Shutdowns();
	     const int initialised = Initialises();
	     OffThread([&] { runtime.reset(); });
	     EXPECT_EQ(Shutdowns(), shutdowns);
	     Runtime next(host);
	     ASSERT_TRUE(next.Initialize());
	     // The core never went down, so the next view joins it without a new start. Its Initialize
	     // also clears the orphan away, and the slot that frees is the one it takes: one slot, one
	     // live context.
	     EXPECT_EQ(Initialises(), initialised);
	     EXPECT_EQ(Rml::GetContext(name), nullptr);
	     EXPECT_EQ(next.Statistics().liveContexts, 1u);
	     EXPECT_EQ(next.Statistics().rendererSlots, 1u);
	     next.Shutdown();
	     EXPECT_EQ(Shutdowns(), shutdowns + 1);
     }},
    {"the last view with a loaded tree of custom elements shuts down cleanly",
     [] {
	     RecordingRetainedHost host;
	     Runtime runtime(host);
	     ASSERT_TRUE(runtime.Initialize());
	     Rml::Context *context = RuntimeTestAccess::Impl(runtime).context;
	     ASSERT_NE(context, nullptr);
	     // Nothing closes this document before Shutdown, so its custom elements are destroyed as
	     // part of the view's teardown, while the core is going down too.
	     ASSERT_NE(context->LoadDocumentFromMemory("<rml><body><tz-node id=\"a\"><tz-vector/></tz-node>"
	                                               "<tz-hud/></body></rml>"),
	               nullptr);
	     const int shutdowns = Shutdowns();
	     runtime.Shutdown();
	     EXPECT_EQ(Shutdowns(), shutdowns + 1);
     }},
};

TEST(RetainedRuntimeLifecycle, Cases) {
	// The cases share the process-wide counters and test hooks, so a case that changes one must
	// put it back or leave it in a state the following cases can start from.
	for (const LifecycleCase &lifecycleCase : LIFECYCLE_CASES) {
		SCOPED_TRACE(lifecycleCase.name);
		lifecycleCase.run();
		// Every case ends with no view alive, so the core is down again.
		EXPECT_EQ(Rml::GetNumContexts(), 0);
	}
}

TEST(RetainedRuntimeLifecycle, InitializeRegistersTheCustomTypes) {
	RecordingRetainedHost host;
	Runtime runtime(host);
	ASSERT_TRUE(runtime.Initialize());
	Rml::ElementInstancer *vector = Rml::Factory::GetElementInstancer("tz-vector");
	ASSERT_NE(vector, nullptr);
	// Both tags are served by one instancer object, while tz-hud has its own.
	EXPECT_EQ(Rml::Factory::GetElementInstancer("tz-node"), vector);
	EXPECT_NE(Rml::Factory::GetElementInstancer("tz-hud"), nullptr);
	EXPECT_NE(Rml::Factory::GetElementInstancer("tz-hud"), vector);
	Rml::DecoratorInstancer *mask = Rml::Factory::GetDecoratorInstancer("tz-mask");
	ASSERT_NE(mask, nullptr);
	ASSERT_NE(mask->GetPropertySpecification().GetProperty("mode"), nullptr);
	EXPECT_EQ(mask->GetPropertySpecification().GetProperty("mode")->GetDefaultValue(), "alpha");
	struct Expected {
		const char *filter;
		std::vector<const char *> properties;
		const char *defaultValue;
	};
	for (const Expected &expected : {Expected{"streak", {"value"}, "0"},
	                                 Expected{"glitch", {"dither", "strength", "phase"}, "0"},
	                                 Expected{"tz-opacity", {"value"}, "1"}}) {
		SCOPED_TRACE(expected.filter);
		Rml::FilterInstancer *filter = Rml::Factory::GetFilterInstancer(expected.filter);
		ASSERT_NE(filter, nullptr);
		const Rml::PropertySpecification &specification = filter->GetPropertySpecification();
		for (const char *property : expected.properties) {
			const Rml::PropertyDefinition *definition = specification.GetProperty(property);
			ASSERT_NE(definition, nullptr) << property;
			EXPECT_EQ(definition->GetDefaultValue(), expected.defaultValue);
			ASSERT_EQ(definition->GetParsers().size(), 1u);
			// One parser, and it is the number parser: a length or a keyword given for one of
			// these properties does not parse.
			EXPECT_EQ(definition->GetParsers()[0].name, "number");
		}
		EXPECT_NE(specification.GetShorthand("filter"), nullptr);
		// Defaults are not filled in by the instancer: with an empty dictionary it returns no
		// filter instead of one built from the default values.
		EXPECT_EQ(filter->InstanceFilter(expected.filter, Rml::PropertyDictionary()), nullptr);
	}
	runtime.Shutdown();
	// The registrations go with the core, so the instancer pointers taken above must not be used
	// after this shutdown.
	EXPECT_EQ(Rml::Factory::GetElementInstancer("tz-vector"), nullptr);
}

TEST(RetainedRuntimeLifecycle, ManyCyclesOfTwoViews) {
	// The sanitizer build's leak check sees what these leave behind.
	RecordingRetainedHost host;
	// The second view leaves while the first still holds the core, then the first takes it down,
	// so each cycle is a full start and stop. The destructors then run on views that are already
	// shut down.
	for (int cycle = 0; cycle < 100; cycle++) {
		Runtime first(host);
		Runtime second(host);
		ASSERT_TRUE(first.Initialize());
		ASSERT_TRUE(second.Initialize());
		second.Shutdown();
		first.Shutdown();
	}
	EXPECT_EQ(Rml::GetNumContexts(), 0);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
