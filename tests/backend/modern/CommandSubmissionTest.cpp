// The modern executor's command submission and restores over the recording layer: what one submit
// sends and skips (the uniform memo, cluster blocks, textures, shadow units, the draw), the
// culling table, the layout refusals, and what each restore puts back.

#include "backend/BackEndFixture.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "renderer/modern/executor/CommandSubmission.h"
#include "renderer/modern/executor/ExecutorBuffers.h"
#include "renderer/modern/executor/ExecutorPrograms.h"
#include "renderer/modern/executor/ExecutorState.h"
#include "renderer/modern/executor/ForwardPlus.h"
#include "renderer/modern/graph/RenderGraphResources.h"
#include "renderer/world/view/ViewRecords.h"
#include "support/ScopedCVar.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The entry points the recording layer leaves to the driver, recorded here for these tests.
struct modernEntryPoints_s {
	// The stubs are captureless lambdas, which convert to the plain function pointers GL entry
	// points are. As a member of the fixture this object is built before SetUp runs and destroyed
	// after TearDown, so the stubs cover both.
	modernEntryPoints_s() {
		// The list is positional: it must keep the order of the fields of saved, or a pointer
		// lands in the wrong field or does not compile.
		saved = {glUniform4f,       glUniform1ui,           glUniform4ui,         glUniformMatrix4fv,
		         glUniform4fv,      glGetUniformBlockIndex, glUniformBlockBinding, glVertexAttribPointer,
		         glEnableVertexAttribArray, glDisableVertexAttribArray, glBindVertexBuffer, glVertexBindingDivisor};
		glUniform4f = [](GLint l, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
			recGL::Append("glUniform4f", {l, double(x), double(y), double(z), double(w)});
		};
		glUniform1ui = [](GLint l, GLuint v) { recGL::Append("glUniform1ui", {l, v}); };
		glUniform4ui = [](GLint l, GLuint x, GLuint y, GLuint z, GLuint w) {
			recGL::Append("glUniform4ui", {l, x, y, z, w});
		};
		// The matrix values are not recorded, only location, count and transpose flag, so a test
		// cannot compare matrices through this call.
		glUniformMatrix4fv = [](GLint l, GLsizei n, GLboolean t, const GLfloat *) {
			recGL::Append("glUniformMatrix4fv", {l, n, t});
		};
		glUniform4fv = [](GLint l, GLsizei n, const GLfloat *) { recGL::Append("glUniform4fv", {l, n}); };
		// Every block name gets index 0. Blocks can therefore be told apart only by the binding
		// point in the glUniformBlockBinding that follows.
		glGetUniformBlockIndex = [](GLuint p, const GLchar *) -> GLuint {
			recGL::Append("glGetUniformBlockIndex", {p});
			return 0;
		};
		glUniformBlockBinding = [](GLuint p, GLuint i, GLuint b) { recGL::Append("glUniformBlockBinding", {p, i, b}); };
		// With a buffer bound the pointer argument is a byte offset into it, so it is recorded as
		// an integer that tests can compare.
		glVertexAttribPointer = [](GLuint i, GLint n, GLenum t, GLboolean norm, GLsizei s, const void *p) {
			recGL::Append("glVertexAttribPointer", {i, n, t, norm, s, int64_t(reinterpret_cast<intptr_t>(p))});
		};
		glEnableVertexAttribArray = [](GLuint i) { recGL::Append("glEnableVertexAttribArray", {i}); };
		glDisableVertexAttribArray = [](GLuint i) { recGL::Append("glDisableVertexAttribArray", {i}); };
		glBindVertexBuffer = [](GLuint b, GLuint buffer, GLintptr o, GLsizei s) {
			recGL::Append("glBindVertexBuffer", {b, buffer, int64_t(o), s});
		};
		glVertexBindingDivisor = [](GLuint b, GLuint d) { recGL::Append("glVertexBindingDivisor", {b, d}); };
	}
	~modernEntryPoints_s() {
		glUniform4f = saved.uniform4f;
		glUniform1ui = saved.uniform1ui;
		glUniform4ui = saved.uniform4ui;
		glUniformMatrix4fv = saved.matrix;
		glUniform4fv = saved.uniform4fv;
		glGetUniformBlockIndex = saved.blockIndex;
		glUniformBlockBinding = saved.blockBinding;
		glVertexAttribPointer = saved.pointer;
		glEnableVertexAttribArray = saved.enable;
		glDisableVertexAttribArray = saved.disable;
		glBindVertexBuffer = saved.vertexBuffer;
		glVertexBindingDivisor = saved.divisor;
	}
	// The fields stand in the order of the initialiser list in the constructor; a new entry point
	// needs a field here, a place in that list, a stub and a line in the destructor.
	struct {
		PFNGLUNIFORM4FPROC uniform4f;
		PFNGLUNIFORM1UIPROC uniform1ui;
		PFNGLUNIFORM4UIPROC uniform4ui;
		PFNGLUNIFORMMATRIX4FVPROC matrix;
		PFNGLUNIFORM4FVPROC uniform4fv;
		PFNGLGETUNIFORMBLOCKINDEXPROC blockIndex;
		PFNGLUNIFORMBLOCKBINDINGPROC blockBinding;
		PFNGLVERTEXATTRIBPOINTERPROC pointer;
		PFNGLENABLEVERTEXATTRIBARRAYPROC enable;
		PFNGLDISABLEVERTEXATTRIBARRAYPROC disable;
		PFNGLBINDVERTEXBUFFERPROC vertexBuffer;
		PFNGLVERTEXBINDINGDIVISORPROC divisor;
	} saved;
	// The shadow binding of lit programs looks its sampler uniforms up and points them at units.
	struct shadowUniforms_s {
		// Location -1 stands for a uniform the program does not have, and GL ignores values sent
		// there, so lit programs can be submitted without real sampler uniforms.
		shadowUniforms_s() {
			glGetUniformLocation = [](GLuint, const GLchar *) -> GLint { return -1; };
			glUniform1i = [](GLint l, GLint v) { recGL::Append("glUniform1i", {l, v}); };
			glUniform1iv = [](GLint l, GLsizei n, const GLint *) { recGL::Append("glUniform1iv", {l, n}); };
		}
		~shadowUniforms_s() {
			glGetUniformLocation = location;
			glUniform1i = uniform1i;
			glUniform1iv = uniform1iv;
		}
		// These initialisers run before the constructor body, so they catch the pointers as they
		// were before the body replaces them. Moving the saves below the assignments would store
		// the stubs instead.
		PFNGLGETUNIFORMLOCATIONPROC location = glGetUniformLocation;
		PFNGLUNIFORM1IPROC uniform1i = glUniform1i;
		PFNGLUNIFORM1IVPROC uniform1iv = glUniform1iv;
	} shadowUniforms;
};

// The location Command() gives the debug colour. No other uniform set there shares it, which lets
// DebugColorSends pick its calls out of all glUniform4f calls.
const int DEBUG_COLOR = 5;

// Gives each test a modern executor with forced capabilities, a 640 by 480 view and one command
// that is accepted as it stands. Tests edit that command or build others, send them through
// Submit, then read the recorded GL calls and the counters in stats.
class CommandSubmissionTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		// This is a copy: the forced capabilities reach the executor through the install call and
		// leave glConfig as it was.
		renderBackendCaps_s caps = glConfig.backendCaps;
		caps.vao = caps.ubo = caps.vbo = true;
		renderFeatureSet_s features{};
		features.modern = true;
		R_ModernGLExecutor_InstallStateForTest(caps, features);
		view.viewportRect.left = 0;
		view.viewportRect.bottom = 0;
		// The edges are inclusive: 0 to 639 and 0 to 479 make a viewport of 640 by 480.
		view.viewportRect.right = 639;
		view.viewportRect.top = 479;
		view.clipRect = view.viewportRect;
		command = Command(7, MGSP_FLAT_MATERIAL);
		// Comes last so that calls made while setting up are not counted by the tests.
		recGL::Clear();
	}
	void TearDown() override {
		// The executor is reset while the backend of the base fixture still stands, the reverse of
		// the order in SetUp.
		R_ModernGLExecutor_ResetForTest();
		BackEndTest::TearDown();
	}

	// Builds the smallest command the executor accepts: a program, both buffers, the 64-byte
	// vertex stride and an MVP location. It points at the fixture's own entry and view, so it must
	// not outlive the fixture, and later edits to view show through it.
	modernGLSubmitCommand_s Command(uint32_t program, int kind) {
		modernGLSubmitCommand_s c{};
		c.entry = &entry;
		c.view = &view;
		c.program = program;
		c.programKind = kind;
		c.pipeline = MGDP_FLAT_MATERIAL;
		c.vertexBuffer = 11;
		c.indexBuffer = 12;
		c.vertexStride = 64;
		c.indexed = true;
		c.indexType = GL_UNSIGNED_INT;
		c.numIndexes = 6;
		c.numVerts = 4;
		c.materialRecordIndex = -1;
		c.uModelViewProjection = 1;
		c.uModelViewMatrix = 2;
		c.uDebugColor = DEBUG_COLOR;
		// Zero initialisation would leave these at 0, which is a valid uniform location. They need
		// -1 to mean that the program lacks the uniform, so that a test opts in to a texture slot
		// by setting its location.
		for (int32_t *location : {&c.uLocalParams, &c.uPBRIBL, &c.uBakedGrid, &c.uMainTexture, &c.uNormalTexture,
		                          &c.uSpecularTexture, &c.uEmissiveTexture, &c.uMetallicTexture, &c.uRoughnessTexture,
		                          &c.uAOTexture, &c.uTextureIndices, &c.uTextureTableMode, &c.uMaterialFlags,
		                          &c.uMaterialEnhancement, &c.uDrawRecordMode, &c.uDrawRecordCount}) {
			*location = -1;
		}
		c.scissor[0] = c.scissor[1] = 0;
		c.scissor[2] = c.scissor[3] = -1; // none of its own
		return c;
	}
	recGLCalls DebugColorSends() {
		recGLCalls sends;
		for (const recGLCall_t &call : recGL::Named("glUniform4f")) {
			if (call.Int(0) == DEBUG_COLOR) {
				sends.push_back(call);
			}
		}
		return sends;
	}
	// Buffers on the cluster blocks' binding points, as the lit passes leave them.
	void BindClusterBuffers() {
		// Points 3 to 7 get buffers 63 to 67. They are the same five points the lit programs'
		// blocks are bound to.
		for (uint32_t point = 3; point <= 7; point++) {
			R_GLStateCache().BindBufferBase(GL_UNIFORM_BUFFER, point, 60 + point);
		}
	}
	// Always asks for statistics. The counters add up over all submits of a test unless the test
	// clears stats itself.
	bool Submit(const modernGLSubmitCommand_s &c, const drawSurf_s *decal = nullptr) {
		return R_ModernGLExecutor_SubmitCommand(c, stats, true, decal);
	}

	modernEntryPoints_s entryPoints;
	modernGLDrawPlanEntry_s entry{};
	viewDef_s view;
	modernGLSubmitCommand_s command{};
	modernGLExecutorStats_s stats{};
};

// Follows the memo through its cases: a repeat is skipped, while a restore, a change of program or
// a NaN makes the colour go out again.
TEST_F(CommandSubmissionTest, TheDebugColourIsSentOnceUntilARestoreAndNaNEveryTime) {
	ASSERT_TRUE(Submit(command));
	ASSERT_TRUE(Submit(command));
	EXPECT_EQ(DebugColorSends().size(), 1u);
	// The draw-record uniforms are reset once per program too.
	EXPECT_EQ(stats.submittedDraws, 2);

	R_ModernGLExecutor_RestoreAfterSubmit(stats);
	recGL::Clear();
	ASSERT_TRUE(Submit(command));
	EXPECT_EQ(DebugColorSends().size(), 1u) << "a restore forgets the memo";

	// Another program resets the memo; coming back sends again.
	recGL::Clear();
	// The helper does not look at the program, so the two sends are one for program 8 and one for
	// the return to program 7.
	ASSERT_TRUE(Submit(Command(8, MGSP_FLAT_MATERIAL)));
	ASSERT_TRUE(Submit(command));
	EXPECT_EQ(DebugColorSends().size(), 2u);

	// A value holding NaN (a material register can carry one) never matches what the memo holds, so
	// it is sent on every command: seen here with the memo holding it.
	for (int i = 0; i < 3; i++) {
		// Writes the memo directly and marks it as known, so that a send cannot be put down to an
		// empty memo. NaN is unequal to everything, itself included, so a comparison of floats by
		// value has to miss. The loop puts it in components 0, 1 and 2 in turn.
		rg_modernGLSubmitUniformMemo.known[0] = true;
		std::fill(rg_modernGLSubmitUniformMemo.values[0], rg_modernGLSubmitUniformMemo.values[0] + 4, 0.0f);
		rg_modernGLSubmitUniformMemo.values[0][i] = std::numeric_limits<float>::quiet_NaN();
		recGL::Clear();
		ASSERT_TRUE(Submit(command));
		EXPECT_EQ(DebugColorSends().size(), 1u) << "NaN in component " << i;
	}
}

// Programs whose blocks were bound are remembered in a list of fixed size. Once it is full, a
// further program has to be bound again on each submit, because nothing records that it was done.
TEST_F(CommandSubmissionTest, ASeventeenthLitProgramGetsItsBlocksOnEverySubmit) {
	// Without buffers behind its blocks a lit command is refused, its blocks bound all the same.
	ASSERT_FALSE(Submit(Command(99, MGSP_FOG_BLEND)));
	EXPECT_EQ(stats.submittedFallback, 1);
	// One binding for each of the points 3 to 7, made before the command is refused.
	EXPECT_EQ(recGL::Count("glUniformBlockBinding"), 5);
	EXPECT_EQ(recGL::Count("glDrawElements"), 0);
	// Starts the list afresh, so that the sixteen programs 100 to 115 fill it exactly, whether or
	// not program 99 took a place.
	rg_modernGLClusterBlockBoundProgramCount = 0;
	BindClusterBuffers();
	for (uint32_t program = 100; program < 116; program++) {
		ASSERT_TRUE(Submit(Command(program, MGSP_CLUSTERED_FORWARD_OPAQUE)));
	}
	EXPECT_EQ(rg_modernGLClusterBlockBoundProgramCount, MODERN_GL_CLUSTER_BLOCK_PROGRAMS);
	recGL::Clear();
	ASSERT_TRUE(Submit(Command(100, MGSP_CLUSTERED_FORWARD_OPAQUE)));
	EXPECT_EQ(recGL::Count("glUniformBlockBinding"), 0) << "a remembered program keeps its bindings";
	// The first submit would bind for any new program. Only the second shows that program 200 was
	// not remembered.
	for (int i = 0; i < 2; i++) {
		recGL::Clear();
		ASSERT_TRUE(Submit(Command(200, MGSP_CLUSTERED_FORWARD_OPAQUE)));
		// The middle 0 is the block index the stub returns for every name; the last number is the
		// binding point.
		const recGLCalls expected = {{"glUniformBlockBinding", {200, 0, 3}}, {"glUniformBlockBinding", {200, 0, 4}},
		                             {"glUniformBlockBinding", {200, 0, 5}}, {"glUniformBlockBinding", {200, 0, 6}},
		                             {"glUniformBlockBinding", {200, 0, 7}}};
		EXPECT_EQ(recGL::Named("glUniformBlockBinding"), expected) << "submit " << i;
	}
	// Unlit programs never bind the blocks.
	recGL::Clear();
	ASSERT_TRUE(Submit(Command(300, MGSP_DEPTH)));
	EXPECT_EQ(recGL::Count("glUniformBlockBinding"), 0);
}

// Tries both sides of the limit, 22 and 23 units. The base and count of the shadow units are
// recorded either way; the binding and the ready flag depend on the limit.
TEST_F(CommandSubmissionTest, ShadowUnitsAreRecordedAndBoundOnlyWithMoreThan22Units) {
	// The shadow binding looks its program's sampler uniforms up on its first bind: one lookup of
	// the projected atlas sampler says the units were bound.
	static int bound = 0;
	// Restores the pointer on every way out, including an early return from a failed ASSERT. What
	// it saves is the fixture's stub, which the fixture then replaces with the pointer it saved
	// itself.
	struct locationGuard_s {
		PFNGLGETUNIFORMLOCATIONPROC saved = glGetUniformLocation;
		~locationGuard_s() { glGetUniformLocation = saved; }
	} guard;
	// The lambda may capture nothing if it is to become a function pointer, which is why the
	// counter is a static local.
	glGetUniformLocation = [](GLuint, const GLchar *name) -> GLint {
		bound += std::string(name) == "uModernShadowAtlas" ? 1 : 0;
		return -1;
	};
	BindClusterBuffers();
	for (int units : {16, 22, 23, 32}) {
		SCOPED_TRACE(units);
		bound = 0;
		stats = {};
		// The lookup happens only on a first bind. Without forgetting, the round with 23 units
		// would use it up and the round with 32 would count 0 instead of 1.
		R_ModernGLExecutor_ForgetShadowBindings();
		rg_modernGLExecutorCaps.maxTextureImageUnits = units;
		ASSERT_TRUE(Submit(Command(40, MGSP_TRANSPARENT_FORWARD)));
		EXPECT_EQ(stats.shadowTextures.base, 12);
		EXPECT_EQ(stats.shadowTextures.units, 8);
		EXPECT_EQ(bound, units > 22 ? 1 : 0);
		EXPECT_EQ(stats.shadowTextures.unitsReady, units > 22);
	}
}

// Covers the texture slots of a plain command, then the same command drawn as a decal, with its
// colour stream and the refusal of an offset that is too large.
TEST_F(CommandSubmissionTest, SlotTexturesBindUnitsZeroToSixAndADecalOnlyUnitZero) {
	command.uMainTexture = 20;
	command.uNormalTexture = 21;
	command.uSpecularTexture = 22;
	command.uEmissiveTexture = 23;
	command.uMetallicTexture = 24;
	command.uRoughnessTexture = 25;
	command.uAOTexture = 26;
	command.uTextureTableMode = 27;
	for (int slot = 0; slot < 7; slot++) {
		// Slots 0 to 6 get textures 50 to 56, so a texture name in a recorded call gives its slot
		// away.
		command.textureHandles[slot] = 50 + slot;
	}
	// Samplers left on the units by an earlier pass.
	for (int unit = 0; unit < 7; unit++) {
		// Going through the state cache makes it hold sampler 90 for each unit, so the later bind
		// of sampler 0 is a real change and is sent.
		R_GLStateCache().BindSampler(unit, 90);
	}
	recGL::Clear();
	ASSERT_TRUE(Submit(command));
	recGLCalls textures;
	for (const recGLCall_t &call : recGL::Named("glBindTexture")) {
		// Binds of texture 0 only clear a unit and are left out.
		if (call.Int(1) != 0) {
			textures.push_back(call);
		}
	}
	ASSERT_EQ(textures.size(), 7u);
	for (int slot = 0; slot < 7; slot++) {
		// glBindTexture does not name its unit, so the comparison rests on the order of the calls,
		// slot 0 first.
		EXPECT_EQ(textures[slot], recGLCall_t("glBindTexture", {GL_TEXTURE_2D, 50 + slot}));
	}
	EXPECT_EQ(recGL::Count("glBindSampler"), 7);
	for (const recGLCall_t &call : recGL::Named("glBindSampler")) {
		EXPECT_EQ(call.Int(1), 0);
	}
	// Location 27 is the texture table mode; its last value, 0, says the draw uses the bound slot
	// textures and not the table.
	EXPECT_EQ(recGL::Named("glUniform1ui").back(), recGLCall_t("glUniform1ui", {27, 0}));
	EXPECT_EQ(stats.modernLowOverhead.fallback, 1) << "the table was not usable: one table fallback";
	// Unit 6 is filled last, yet the submit leaves unit 0 active.
	EXPECT_EQ(R_GLStateCache().CachedState().activeUnit.name, 0u);

	// A decal binds its slot 0 alone, without a sampler.
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
	// Cleared only after the restore, so that its own binds and unbinds stay out of the counts
	// below.
	recGL::Clear();
	drawSurf_s decal;
	decal.stageColorOffset = 16;
	ASSERT_TRUE(Submit(command, &decal));
	int nonZero = 0;
	for (const recGLCall_t &call : recGL::Named("glBindTexture")) {
		nonZero += call.Int(1) != 0 ? 1 : 0;
	}
	EXPECT_EQ(nonZero, 1);
	// The colour stream points at the decal's colours and goes back to the vertex's own afterwards.
	const recGLCalls pointers = recGL::Named("glVertexAttribPointer");
	// Must be an ASSERT: with fewer than two calls, size() - 2 would wrap around and index outside
	// the vector.
	ASSERT_GE(pointers.size(), 2u);
	// Attribute 3 is four normalised bytes. For the decal it has stride 0, which GL reads as
	// tightly packed, from byte 16; afterwards it is back at byte 12 of the 64-byte vertex.
	EXPECT_EQ(pointers[pointers.size() - 2], recGLCall_t("glVertexAttribPointer", {3, 4, GL_UNSIGNED_BYTE, 1, 0, 16}));
	EXPECT_EQ(pointers.back(), recGLCall_t("glVertexAttribPointer", {3, 4, GL_UNSIGNED_BYTE, 1, 64, 12}));
	// A colour offset past what a 32-bit offset holds is refused.
	decal.stageColorOffset = uint64_t(INT32_MAX);
	// INT32_MAX is the largest signed 32-bit value, so any positive amount added for the vertex
	// offset goes past it.
	command.vertexOffset = 64;
	// The counter has been running since the start of the test, so the check is on its growth.
	const int fallbacks = stats.submittedFallback;
	EXPECT_FALSE(Submit(command, &decal));
	EXPECT_EQ(stats.submittedFallback, fallbacks + 1);
}

TEST_F(CommandSubmissionTest, TheDrawHonoursSingleTriangleAndTheRefusalsCountFallbacks) {
	ScopedCVar single(r_singleTriangle, "1");
	for (int indexes : {6, 2}) {
		command.numIndexes = indexes;
		recGL::Clear();
		ASSERT_TRUE(Submit(command));
		const recGLCalls draws = recGL::Named("glDrawElements");
		ASSERT_EQ(draws.size(), 1u);
		// The count is the smaller of the command's indexes and 3: 6 gives 3, while 2 stays 2 and
		// is not raised to a whole triangle.
		EXPECT_EQ(draws[0].Int(1), indexes == 6 ? 3 : 2);
	}
	// Each row breaks one thing in a command that is otherwise accepted, so the refusal can have
	// only that cause.
	const struct {
		const char *name;
		void (*edit)(modernGLSubmitCommand_s &);
	} refusals[] = {
	    {"no program", [](modernGLSubmitCommand_s &c) { c.program = 0; }},
	    {"no vertex buffer", [](modernGLSubmitCommand_s &c) { c.vertexBuffer = 0; }},
	    {"no MVP uniform", [](modernGLSubmitCommand_s &c) { c.uModelViewProjection = -1; }},
	    {"no view", [](modernGLSubmitCommand_s &c) { c.view = nullptr; }},
	    {"no index buffer", [](modernGLSubmitCommand_s &c) { c.indexBuffer = 0; }},
	    {"an upload of no bytes", [](modernGLSubmitCommand_s &c) {
		     // Static, because the command keeps the pointer after the lambda has returned. The
		     // indexes are valid, which leaves the size of 0 as the reason for the refusal.
		     static const int indexes[3] = {0, 1, 2};
		     c.indexUpload = true;
		     c.uploadIndexes = indexes;
		     c.indexBytes = 0;
	     }},
	    {"a 32-byte vertex", [](modernGLSubmitCommand_s &c) { c.vertexStride = 32; }},
	    {"a negative vertex offset", [](modernGLSubmitCommand_s &c) { c.vertexOffset = -64; }},
	};
	for (const auto &row : refusals) {
		SCOPED_TRACE(row.name);
		// A fresh copy for each row keeps one row's edit from causing the next row's refusal.
		modernGLSubmitCommand_s c = command;
		row.edit(c);
		stats = {};
		recGL::Clear();
		EXPECT_FALSE(Submit(c));
		EXPECT_EQ(stats.submittedFallback, 1);
		EXPECT_EQ(stats.submittedDraws, 0);
		EXPECT_EQ(recGL::Count("glDrawElements"), 0);
		// Not counted when the caller asks for no statistics.
		EXPECT_FALSE(R_ModernGLExecutor_SubmitCommand(c, stats, false, nullptr));
		// Still 1 from the first, counted submit.
		EXPECT_EQ(stats.submittedFallback, 1);
	}
}

TEST_F(CommandSubmissionTest, TheWeaponDepthRangeIsSetOnlyWhenItChanges) {
	command.weaponDepthHack = true;
	ASSERT_TRUE(Submit(command));
	ASSERT_TRUE(Submit(command));
	// Two submits, one call: the second finds the range already set. The extra parentheses keep
	// the macro from splitting the braced list at its commas.
	EXPECT_EQ(recGL::Named("glDepthRange"), (recGLCalls{{"glDepthRange", {0.0, 0.5}}}));
	command.modelDepthHack = 0.25f; // a model depth hack keeps the full range
	ASSERT_TRUE(Submit(command));
	command.weaponDepthHack = false;
	command.modelDepthHack = 0.0f;
	ASSERT_TRUE(Submit(command));
	// The list covers all four draws. The third goes back to the range 0 to 1, and the fourth
	// wants the same range and sends nothing.
	EXPECT_EQ(recGL::Named("glDepthRange"), (recGLCalls{{"glDepthRange", {0.0, 0.5}}, {"glDepthRange", {0.0, 1.0}}}));
}

// Needs no fixture, since the function works from its arguments alone. Type 0 culls the front and
// type 1 the back; one mirror swaps the face and two cancel out, so type 0 with both mirrors is
// GL_FRONT again. Type 2 and two-sided surfaces give 0, no culling.
TEST(ModernCulling, EachCullTypeAndMirrorPairCullsTheFaceOfItsRow) {
	const struct {
		int cullType;
		bool twoSided, viewMirror, entityMirror;
		uint32_t face;
	} rows[] = {
	    {0, false, false, false, GL_FRONT}, {0, false, true, false, GL_BACK}, {0, false, false, true, GL_BACK},
	    {0, false, true, true, GL_FRONT},   {1, false, false, false, GL_BACK}, {1, false, true, false, GL_FRONT},
	    {1, false, false, true, GL_FRONT},  {1, false, true, true, GL_BACK},  {2, false, false, false, 0},
	    {2, false, true, false, 0},         {0, true, false, false, 0},       {1, true, true, false, 0},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(R_ModernGLExecutor_CulledFace(r.cullType, r.twoSided, r.viewMirror, r.entityMirror), r.face)
		    << r.cullType << r.twoSided << r.viewMirror << r.entityMirror;
	}
}

TEST_F(CommandSubmissionTest, AScissorRightOfTheViewportFallsBackToTheViewsScissor) {
	// With inclusive edges this is 100 wide (109 - 10 + 1) and 200 high (219 - 20 + 1), the size
	// expected wherever the command's own scissor is dropped.
	view.clipRect.left = 10;
	view.clipRect.bottom = 20;
	view.clipRect.right = 109;
	view.clipRect.top = 219;
	// The input is left, bottom, right, top, inclusive; the result is x, y, width, height. So 5,
	// 6, 14, 25 becomes 5, 6, 10, 20. In the last row the right edge 900 is cut to 639 and the top
	// edge 900 to 479, which leaves 40 by 80.
	const struct {
		const char *name;
		int scissor[4];
		int expected[4];
	} rows[] = {
	    {"its own", {5, 6, 14, 25}, {5, 6, 10, 20}},
	    {"inverted", {30, 6, 14, 25}, {10, 20, 100, 200}},
	    {"wholly right of the viewport", {700, 0, 800, 10}, {10, 20, 100, 200}},
	    {"partly outside, clamped", {600, 400, 900, 900}, {600, 400, 40, 80}},
	};
	for (const auto &row : rows) {
		SCOPED_TRACE(row.name);
		std::copy(row.scissor, row.scissor + 4, command.scissor);
		int viewport[4], scissor[4];
		R_ModernGLExecutor_SubmitRectangles(command, &view, false, viewport, scissor);
		EXPECT_EQ(std::vector<int>(viewport, viewport + 4), (std::vector<int>{0, 0, 640, 480}));
		EXPECT_EQ(std::vector<int>(scissor, scissor + 4), std::vector<int>(row.expected, row.expected + 4));
	}
}

// The units a forced restore unbinds follow the executor's limit: 7 when unknown, at most 12.
TEST_F(CommandSubmissionTest, AForcedRestoreUnbindsTheUnitsOfTheLimit) {
	for (const auto &[limit, units] : {std::pair{0, 7}, std::pair{32, 12}, std::pair{8, 8}}) {
		SCOPED_TRACE(limit);
		rg_modernGLExecutorCaps.maxTextureImageUnits = limit;
		// With the cache forgotten, no unbind can be skipped as already done, so the recorded
		// calls show all the units the restore covers.
		R_GLStateCache_InvalidateAll("test");
		recGL::Clear();
		stats = {};
		R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
		std::set<int64_t> unbound;
		for (const recGLCall_t &call : recGL::Named("glBindSampler")) {
			EXPECT_EQ(call.Int(1), 0);
			unbound.insert(call.Int(0));
		}
		EXPECT_EQ(int(unbound.size()), units);
		// Together with the size of the set this rules out gaps: as many distinct units as
		// expected, the highest being one less, are the units from 0 up.
		EXPECT_EQ(*unbound.rbegin(), units - 1);
		EXPECT_EQ(stats.modernLowOverhead.restores[1], 1);
		// The legacy renderer's own record of the state is set to unknown values too, so that it
		// does not skip a state change on the strength of what held before the modern passes.
		EXPECT_EQ(backEnd.glStateBits, -1);
		EXPECT_EQ(backEnd.faceCulling, CULL_UNKNOWN);
		EXPECT_EQ(backEnd.textureUnits[3].current2DMap, -1);
		EXPECT_EQ(recGL::Named("glDisableVertexAttribArray").front(), recGLCall_t("glDisableVertexAttribArray", {12}));
	}
}

// restores[0] counts the soft hand-offs and restores[1] the full restores. While the soft flag is
// on, a restore only marks the state dirty, and the full restore pays for all of them at once.
TEST_F(CommandSubmissionTest, SoftHandoffsMakeOneFullRestoreAtTheEnd) {
	rg_modernGLExecutorSoftPassHandoffs = true;
	R_ModernGLExecutor_RestoreAfterSubmit(stats);
	R_ModernGLExecutor_RestoreAfterSubmit(stats);
	R_ModernGLExecutor_RestoreAfterHiZBuild(stats, "hiz");
	EXPECT_EQ(stats.modernLowOverhead.restores[0], 3);
	EXPECT_EQ(stats.modernLowOverhead.restores[1], 0);
	EXPECT_TRUE(rg_modernGLExecutorModernStateDirty);
	rg_modernGLExecutorSoftPassHandoffs = false;
	// The first call finds the state dirty, restores it and clears the mark, which is why the
	// second has nothing to do.
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, false);
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, false);
	EXPECT_EQ(stats.modernLowOverhead.restores[1], 1) << "nothing dirty: the second does nothing";
	R_ModernGLExecutor_FullRestoreForLegacyHandoff(stats, true);
	EXPECT_EQ(stats.modernLowOverhead.restores[1], 2) << "a forced restore always runs";
	// Without soft hand-offs every submit restore is a full one.
	R_ModernGLExecutor_RestoreAfterSubmit(stats);
	EXPECT_EQ(stats.modernLowOverhead.restores[1], 3);
}

TEST_F(CommandSubmissionTest, TheFrameConstantsTakeAnAspectOfOneForAZeroHeight) {
	// Without a prepared graph the window gives the scene size.
	R_RenderGraphResources_Shutdown();
	ASSERT_EQ(R_RenderGraphResources_FindHandle("sceneColor"), nullptr);
	glConfig.windowWidth = 1280;
	// A height of 0 would make the aspect a division by zero; constants[2] is expected to be 1
	// instead.
	glConfig.windowHeight = 0;
	float constants[16];
	R_ModernGLExecutor_FrameConstants(constants);
	EXPECT_EQ(constants[0], 1280.0f);
	EXPECT_EQ(constants[1], 0.0f);
	EXPECT_EQ(constants[2], 1.0f);
	EXPECT_EQ(constants[3], 1.0f);
	EXPECT_EQ(constants[10], 1.0f);
	EXPECT_EQ(constants[11], 1.0f);
	for (int i = 12; i < 16; i++) {
		EXPECT_EQ(constants[i], 0.0f);
	}
	glConfig.windowHeight = 800;
	R_ModernGLExecutor_FrameConstants(constants);
	// 1280 / 800 = 1.6.
	EXPECT_FLOAT_EQ(constants[2], 1.6f);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE

namespace VELMOR_FILE_SCOPE {

namespace {

// A stage that fails to compile is reported with its label and at most 2047 characters of a longer
// log, and deleted.
TEST_F(BackEndTest, AFailedStagePrintsItsLogCutTo2047Characters) {
	// Catches what the executor prints, so that the message can be searched below.
	ScopedFakeCommon common;
	// The pointers are saved by hand, not by a guard, so nothing between here and the restores may
	// return early; the checks wait until all six are back.
	const auto savedCreate = glCreateShader;
	const auto savedSource = glShaderSource;
	const auto savedCompile = glCompileShader;
	const auto savedGet = glGetShaderiv;
	const auto savedLog = glGetShaderInfoLog;
	const auto savedDelete = glDeleteShader;
	glCreateShader = [](GLenum) -> GLuint { return 77; };
	glShaderSource = [](GLuint, GLsizei, const GLchar *const *, const GLint *) {};
	glCompileShader = [](GLuint) {};
	// Answers each query with 0. For the compile status that is GL_FALSE, and a query for the log
	// length would read 0 as well.
	glGetShaderiv = [](GLuint, GLenum, GLint *value) { *value = 0; };
	// The driver's log is 3000 characters; it writes what the buffer takes.
	glGetShaderInfoLog = [](GLuint, GLsizei size, GLsizei *length, GLchar *log) {
		// One byte of the buffer is kept for the terminator: a size of 2048 gives min(2047, 3000)
		// = 2047 characters. The reported length leaves the terminator out, as GL does.
		const GLsizei n = std::min<GLsizei>(size - 1, 3000);
		std::fill(log, log + n, 'x');
		log[n] = '\0';
		if (length != nullptr) {
			*length = n;
		}
	};
	glDeleteShader = [](GLuint shader) { recGL::Append("glDeleteShader", {shader}); };
	const uint32_t shader = R_ModernGLExecutor_CompileShaderStage(GL_FRAGMENT_SHADER, "text", "test stage");
	glCreateShader = savedCreate;
	glShaderSource = savedSource;
	glCompileShader = savedCompile;
	glGetShaderiv = savedGet;
	glGetShaderInfoLog = savedLog;
	glDeleteShader = savedDelete;
	EXPECT_EQ(shader, 0u);
	// 77 is the name the stubbed glCreateShader handed out; it is deleted exactly once, and the
	// caller gets 0.
	EXPECT_EQ(recGL::Named("glDeleteShader"), (recGLCalls{{"glDeleteShader", {77}}}));
	const std::string expected =
	    "Modern GL executor: test stage shader compile failed: " + std::string(2047, 'x') + "\n";
	EXPECT_NE(common.fake.Output().find(expected), std::string::npos) << common.fake.Output().size();
	// The search above proves that the cut message is there; this one proves that no longer run of
	// the log was printed anywhere.
	EXPECT_EQ(common.fake.Output().find(std::string(2048, 'x')), std::string::npos);
}

} // namespace

} // namespace VELMOR_FILE_SCOPE
