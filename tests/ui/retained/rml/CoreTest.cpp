// The core's start and stop, its contexts and the resources it releases through each render
// interface.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/RmlCountingInstancer.h"
#include "support/RmlRecordingBackEnd.h"
#include "ui/retained/RmlNamespace.h"
#include "ui/retained/rml/Context.h"
#include "ui/retained/rml/Core.h"
#include "ui/retained/rml/ElementDocument.h"
#include "ui/retained/rml/Factory.h"
#include "ui/retained/rml/render/RenderManager.h"

namespace VELMOR_FILE_SCOPE {

using rmlTest::RecordingBackEnds;
using rmlTest::RecordingRenderInterface;

// Every test starts and ends with the core stopped and no interface set.
class RmlCoreTest : public ::testing::Test {
protected:
	// Shutdown is also called when nothing was started, so a stop without a matching Initialise
	// has to be harmless.
	void SetUp() override { Rml::Shutdown(); }
	void TearDown() override { Rml::Shutdown(); }
};

// Two triangles share the edge from vertex 0 to vertex 2. The vertices keep their default values,
// since the tests look at handles and call counts and not at what is drawn.
Rml::Mesh Quad() {
	Rml::Mesh mesh;
	mesh.vertices.resize(4);
	mesh.indices = {0, 1, 2, 0, 2, 3};
	return mesh;
}

// One row holds the interfaces to set, the arguments for CreateContext and the two expected
// answers. A row that expects a context must also expect Initialise to succeed.
struct LifecycleCase {
	const char *what;
	bool file, system, font, globalRender, perContextRender;
	int width, height;
	const char *name;
	// A context of this name exists before the one under test is made.
	const char *existing;
	bool initialises, createsContext;
};

// Each failing row differs from "everything" in a single input, so a wrong answer points at that
// input. The last row shows that Initialise does not need a render interface: a context can bring
// its own.
const LifecycleCase lifecycleCases[] = {
    {"no file interface", false, true, true, true, false, 1280, 720, "view", nullptr, false, false},
    {"no system interface", true, false, true, true, false, 1280, 720, "view", nullptr, false, false},
    {"no font engine", true, true, false, true, false, 1280, 720, "view", nullptr, false, false},
    {"everything", true, true, true, true, false, 1280, 720, "view", nullptr, true, true},
    {"taken name", true, true, true, true, false, 1280, 720, "view", "view", true, false},
    {"empty name", true, true, true, true, false, 1280, 720, "", nullptr, true, false},
    {"no width", true, true, true, true, false, 0, 720, "view", nullptr, true, false},
    {"negative height", true, true, true, true, false, 1280, -1, "view", nullptr, true, false},
    {"no render interface anywhere", true, true, true, false, false, 1280, 720, "view", nullptr, true, false},
    {"only a per-context render interface", true, true, true, false, true, 1280, 720, "view", nullptr, true, true},
};

TEST_F(RmlCoreTest, InitialiseAndCreateContextAnswerEachCase) {
	for (const LifecycleCase &c : lifecycleCases) {
		SCOPED_TRACE(c.what);
		Rml::Shutdown();
		// Made anew for each row, so the error count checked below starts from nothing.
		RecordingBackEnds backEnds;
		RecordingRenderInterface global, perContext(5000);
		Rml::SetFileInterface(c.file ? &backEnds.files : nullptr);
		Rml::SetSystemInterface(c.system ? &backEnds.system : nullptr);
		Rml::SetFontEngineInterface(c.font ? &backEnds.fonts : nullptr);
		Rml::SetRenderInterface(c.globalRender ? &global : nullptr);

		EXPECT_EQ(Rml::Initialise(), c.initialises);
		// Without a system interface there is nothing to receive the log message, so the error can
		// be counted only in the rows that set one.
		if (!c.initialises && c.system) {
			EXPECT_EQ(backEnds.system.Count(Rml::Log::LT_ERROR), 1);
		}
		Rml::Context *existing = nullptr;
		if (c.existing != nullptr) {
			existing = Rml::CreateContext(c.existing, {640, 480});
			ASSERT_NE(existing, nullptr);
		}
		// Also called after a failed Initialise. Those rows expect null, although the name, the
		// size and the global render interface would all be acceptable.
		Rml::Context *context =
		    Rml::CreateContext(c.name, {c.width, c.height}, c.perContextRender ? &perContext : nullptr);
		EXPECT_EQ(context != nullptr, c.createsContext);
		// In the "taken name" row this is 1 + 0 = 1: the refused context must not be counted, nor
		// replace the one already there.
		EXPECT_EQ(Rml::GetNumContexts(), (existing ? 1 : 0) + (context ? 1 : 0));
		if (context != nullptr) {
			EXPECT_EQ(context->GetName(), c.name);
			EXPECT_EQ(context->GetDimensions(), Rml::Vector2i(c.width, c.height));
			EXPECT_EQ(Rml::GetContext(c.name), context);
			// A render interface given to CreateContext is the one the context's manager uses;
			// with null it falls back to the global one.
			EXPECT_EQ(context->GetRenderManager().GetRenderInterface(),
			          c.perContextRender ? static_cast<Rml::RenderInterface *>(&perContext) : &global);
		}
		// A refused duplicate must leave the first context as it was, still 640 by 480 and not
		// resized to 1280 by 720.
		if (existing != nullptr) {
			EXPECT_EQ(Rml::GetContext(c.existing), existing);
			EXPECT_EQ(existing->GetDimensions(), Rml::Vector2i(640, 480));
		}
		// Stops the core while this row's recording objects still exist, because the core was
		// given plain pointers to them.
		Rml::Shutdown();
	}
}

TEST_F(RmlCoreTest, InitialiseTwiceRedoesNothing) {
	RecordingBackEnds backEnds;
	backEnds.Install();
	ASSERT_TRUE(Rml::Initialise());
	ASSERT_TRUE(Rml::Initialise());
	// The second call answers true as well, so only the font engine's counter shows that no work
	// was repeated.
	EXPECT_EQ(backEnds.fonts.initializeCalls, 1);
}

TEST_F(RmlCoreTest, ShutdownDestroysEveryElementThroughItsInstancerAndStartsClean) {
	// Both instancers are declared outside the block so that their counts carry over into the
	// second start, where creation continues from 6.
	rmlTest::CountingInstancer<> nodes;
	rmlTest::CountingInstancer<Rml::ElementDocument> documents;
	{
		RecordingBackEnds backEnds;
		RecordingRenderInterface render;
		backEnds.Install();
		Rml::SetRenderInterface(&render);
		ASSERT_TRUE(Rml::Initialise());
		Rml::Factory::RegisterElementInstancer("tz-node", &nodes);
		Rml::Factory::RegisterElementInstancer("counted-body", &documents);
		Rml::Context *a = Rml::CreateContext("a", {1280, 720});
		Rml::Context *b = Rml::CreateContext("b", {1280, 720});
		ASSERT_TRUE(a && b);
		Rml::ElementDocument *open = a->CreateDocument("counted-body");
		Rml::ElementDocument *closed = b->CreateDocument("counted-body");
		ASSERT_TRUE(open && closed);
		// Each document gets a child, a grandchild and one child appended with false as the last
		// argument, which keeps it out of the normal DOM children. That is 3 nodes for each of 2
		// documents, hence the 6 expected below.
		for (Rml::Element *parent : {static_cast<Rml::Element *>(open), static_cast<Rml::Element *>(closed)}) {
			Rml::Element *child = parent->AppendChild(Rml::Factory::InstanceElement(parent, "tz-node", "tz-node", {}));
			ASSERT_NE(child, nullptr);
			ASSERT_NE(child->AppendChild(Rml::Factory::InstanceElement(child, "tz-node", "tz-node", {})), nullptr);
			ASSERT_NE(parent->AppendChild(Rml::Factory::InstanceElement(parent, "tz-node", "tz-node", {}), false),
			          nullptr);
		}
		// Closed but not yet disposed of by an update.
		closed->Close();
		EXPECT_EQ(b->GetNumDocuments(), 0);
		// Close takes the document out of the context's count at once but puts off destroying it,
		// so its nodes are still alive here. Shutdown has to find such documents too.
		EXPECT_EQ(nodes.released, 0);

		Rml::Shutdown();
		EXPECT_EQ(nodes.created, 6);
		EXPECT_EQ(nodes.released, 6);
		EXPECT_EQ(documents.created, 2);
		EXPECT_EQ(documents.released, 2);
		EXPECT_EQ(backEnds.fonts.releaseCalls, 1);
		EXPECT_EQ(backEnds.fonts.shutdownCalls, 1);
		EXPECT_EQ(Rml::GetNumContexts(), 0);
		EXPECT_EQ(Rml::GetFileInterface(), nullptr);
		EXPECT_EQ(Rml::GetRenderInterface(), nullptr);
		// A second stop does not shut the font engine down again.
		Rml::Shutdown();
		EXPECT_EQ(backEnds.fonts.shutdownCalls, 1);
	}

	RecordingBackEnds fresh;
	RecordingRenderInterface render;
	fresh.Install();
	// The render interface is valid and the name is free, so the refusal comes only from the core
	// not being initialised yet.
	EXPECT_EQ(Rml::CreateContext("early", {10, 10}, &render), nullptr);
	ASSERT_TRUE(Rml::Initialise());
	EXPECT_EQ(fresh.fonts.initializeCalls, 1);
	// Shutdown also forgets registered instancers; a caller must register them again after each
	// start.
	EXPECT_EQ(Rml::Factory::GetElementInstancer("tz-node"), nullptr);
	EXPECT_EQ(Rml::Factory::GetElementInstancer("counted-body"), nullptr);
	Rml::Context *context = Rml::CreateContext("a", {1280, 720}, &render);
	ASSERT_NE(context, nullptr);
	ASSERT_NE(context->CreateDocument(), nullptr);
	// With no instancer registered for the tag an element is still made, but not by the counting
	// one, so its count stays at 6.
	Rml::ElementPtr plain = Rml::Factory::InstanceElement(nullptr, "tz-node", "tz-node", {});
	EXPECT_EQ(nodes.created, 6);
	EXPECT_EQ(plain->GetTagName(), "tz-node");
	Rml::Factory::RegisterElementInstancer("tz-node", &nodes);
	Rml::ElementPtr counted = Rml::Factory::InstanceElement(nullptr, "tz-node", "tz-node", {});
	EXPECT_EQ(nodes.created, 7);
	// Dropping the owning pointer hands the element back to its instancer at once, with no update
	// or Shutdown needed.
	counted.reset();
	EXPECT_EQ(nodes.released, 7);
}

TEST_F(RmlCoreTest, RemoveContextOfAnUnknownNameChangesNothing) {
	RecordingBackEnds backEnds;
	RecordingRenderInterface render;
	backEnds.Install();
	Rml::SetRenderInterface(&render);
	ASSERT_TRUE(Rml::Initialise());
	Rml::Context *a = Rml::CreateContext("a", {100, 100});
	Rml::Context *b = Rml::CreateContext("b", {100, 100});
	ASSERT_NE(a->CreateDocument(), nullptr);

	EXPECT_FALSE(Rml::RemoveContext("c"));
	EXPECT_FALSE(Rml::RemoveContext(""));
	EXPECT_EQ(Rml::GetNumContexts(), 2);
	EXPECT_EQ(Rml::GetContext("a"), a);
	EXPECT_EQ(a->GetNumDocuments(), 1);

	EXPECT_TRUE(Rml::RemoveContext("a"));
	EXPECT_EQ(Rml::GetContext("a"), nullptr);
	// Indices are not stable: once "a" is gone, "b" moves from index 1 to 0.
	EXPECT_EQ(Rml::GetContext(0), b);
	EXPECT_FALSE(Rml::RemoveContext("a"));
	// The name is free again.
	EXPECT_NE(Rml::CreateContext("a", {100, 100}), nullptr);
}

TEST_F(RmlCoreTest, ResourcesAreReleasedThroughTheInterfaceTheyWereMadeWith) {
	RecordingBackEnds backEnds;
	RecordingRenderInterface first(1000), second(2000);
	backEnds.Install();
	ASSERT_TRUE(Rml::Initialise());
	Rml::Context *a = Rml::CreateContext("a", {100, 100}, &first);
	Rml::Context *b = Rml::CreateContext("b", {100, 100}, &second);
	Rml::Context *alsoFirst = Rml::CreateContext("c", {100, 100}, &first);
	ASSERT_TRUE(a && b && alsoFirst);
	// Contexts with the same render interface share one render manager, so whatever "a" and "c"
	// make ends up with the first interface.
	EXPECT_EQ(&a->GetRenderManager(), &alsoFirst->GetRenderManager());

	second.failSources = {"none.tga"};
	Rml::Geometry aQuad = a->GetRenderManager().MakeGeometry(Quad());
	Rml::Geometry cQuad = alsoFirst->GetRenderManager().MakeGeometry(Quad());
	Rml::Geometry bQuad = b->GetRenderManager().MakeGeometry(Quad());
	Rml::Texture aTexture = a->GetRenderManager().LoadTexture("ui/a.tga");
	Rml::Texture bTexture = b->GetRenderManager().LoadTexture("b.tga", "ui/menu.rml");
	Rml::Texture missing = b->GetRenderManager().LoadTexture("none.tga");
	EXPECT_EQ(bTexture.GetDimensions(), Rml::Vector2i(16, 8));
	// The second argument of LoadTexture is the path of the referring file, so "b.tga" beside
	// "ui/menu.rml" becomes "ui/b.tga". The failed source is listed too, since the attempt is
	// recorded.
	EXPECT_EQ(second.loadedSources, (std::vector<std::string>{"ui/b.tga", "none.tga"}));
	// One texture per source and manager.
	EXPECT_EQ(a->GetRenderManager().LoadTexture("ui/a.tga"), aTexture);
	// Paths are normalised before the lookup: "./ui/x/../a.tga" comes down to "ui/a.tga" and finds
	// the loaded texture, so the interface sees one load.
	EXPECT_EQ(a->GetRenderManager().LoadTexture("./ui/x/../a.tga"), aTexture);
	EXPECT_EQ(first.loadedSources.size(), 1u);
	aQuad.Render({1, 2}, aTexture);
	cQuad.Render({0, 0});
	bQuad.Render({3, 4}, bTexture);
	Rml::CompiledFilter filter = b->GetRenderManager().CompileFilter("blur", {});
	ASSERT_TRUE(filter);
	// The two are aQuad and cQuad, made through different contexts but sharing a manager.
	ASSERT_EQ(first.compiled.size(), 2u);
	ASSERT_EQ(second.compiled.size(), 1u);
	ASSERT_EQ(first.rendered.size(), 2u);
	EXPECT_EQ(first.rendered[0].texture, *first.liveTextures.begin());

	Rml::ReleaseCompiledGeometry(&first);
	EXPECT_EQ(first.releasedGeometry, first.compiled);
	EXPECT_TRUE(second.releasedGeometry.empty());
	// Copied before the release, which empties liveTextures. The size of 1 also shows that the
	// failed "none.tga" left no live texture.
	const std::vector<uintptr_t> secondTextures(second.liveTextures.begin(), second.liveTextures.end());
	ASSERT_EQ(secondTextures.size(), 1u);
	Rml::ReleaseTextures(&second);
	EXPECT_EQ(second.releasedTextures, secondTextures);
	EXPECT_TRUE(second.liveTextures.empty());
	EXPECT_TRUE(first.releasedTextures.empty());

	// Released geometry compiles again when next drawn, and a released texture loads again.
	aQuad.Render({0, 0}, aTexture);
	// Two compiles from the first draws plus one for aQuad; cQuad is not drawn again and so adds
	// none.
	EXPECT_EQ(first.compiled.size(), 3u);
	bQuad.Render({0, 0}, bTexture);
	// The earlier two attempts plus the reload of "ui/b.tga"; "none.tga" is not tried again.
	EXPECT_EQ(second.loadedSources.size(), 3u);

	// Geometry that goes releases its own handle; what is left goes at Shutdown, each once.
	cQuad.Release();
	Rml::Shutdown();
	for (RecordingRenderInterface *render : {&first, &second}) {
		EXPECT_TRUE(render->liveGeometry.empty());
		EXPECT_TRUE(render->liveTextures.empty());
		EXPECT_TRUE(render->liveFilters.empty());
	}
	// The handles below outlive the core. Dropping, releasing or drawing them now must not reach
	// the render interfaces, so the totals are taken first and compared afterwards.
	const size_t releasedBefore = first.releasedGeometry.size() + second.releasedGeometry.size();
	aQuad = Rml::Geometry();
	filter.Release();
	bQuad.Render({0, 0});
	EXPECT_EQ(first.releasedGeometry.size() + second.releasedGeometry.size(), releasedBefore);
	// The one release came from Shutdown; calling Release on the leftover filter adds no second.
	EXPECT_EQ(second.releasedFilters.size(), 1u);
	// Drawing after Shutdown compiles nothing, unlike drawing after ReleaseCompiledGeometry, so
	// the count stays at bQuad's single compile.
	EXPECT_EQ(second.compiled.size(), 1u);
}

} // namespace VELMOR_FILE_SCOPE
