// The GLSL program record loader over the recording GL layer: the call sequence of a build, the
// fixed attributes and uniform lookups, the prologue placed after the first line, and what each
// failure leaves behind (no objects, a warning, a retry at the next use).

#include <string>

#include "backend/BackEndFixture.h"
#include "renderer/classic/shadowmaps/GLSLProgramRecord.h"
#include "support/FakeFileSystem.h"

namespace VELMOR_FILE_SCOPE {

namespace {

const char *const testUniforms[] = {"uFirst", "uAbsent", "uThird"};

const glslProgramSource_s testSource = {"glprogs/test_program", testUniforms, 3, "test", nullptr, nullptr, nullptr};

class GLSLProgramRecordTest : public BackEndTest {
protected:
	void SetUp() override {
		BackEndTest::SetUp();
		glConfig.hasGlsl = true;
		savedGeneration = tr.glContextGeneration;
		tr.glContextGeneration = 3;
		savedFileSystem = fileSystem;
		fileSystem = &fs;
		fs.AddFile("glprogs/test_program.vs", "#version 120\nvoid main() { gl_Position = ftransform(); }\n");
		fs.AddFile("glprogs/test_program.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
		recGL::State().uniformLocations = {{"uFirst", 4}, {"uThird", 0}};
		record = RB_EmptyGLSLProgramRecord();
	}
	void TearDown() override {
		fileSystem = savedFileSystem;
		tr.glContextGeneration = savedGeneration;
		BackEndTest::TearDown();
	}
	// The names the recorders hand out next: vertex shader, fragment shader, program.
	uint32_t Next(int offset) const { return recGL::State().nextName + uint32_t(offset); }

	FakeFileSystem fs;
	kaFileSystem *savedFileSystem = nullptr;
	int32_t savedGeneration = 0;
	glslProgramRecord_s record;
};

TEST_F(GLSLProgramRecordTest, BuildsBindsTheFixedAttributesAndLooksUpEveryUniform) {
	const uint32_t vs = Next(0), fsh = Next(1), program = Next(2);
	ASSERT_TRUE(RB_LoadGLSLProgramRecord(record, testSource));
	EXPECT_EQ(record.program, program);
	EXPECT_EQ(record.vertexShader, vs);
	EXPECT_EQ(record.fragmentShader, fsh);
	EXPECT_EQ(record.generation, 3);
	EXPECT_TRUE(record.loaded);
	EXPECT_EQ(record.uniforms[0], 4);
	EXPECT_EQ(record.uniforms[1], -1);
	EXPECT_EQ(record.uniforms[2], 0);
	EXPECT_EQ(record.uniforms[3], -1);
	const recGLCalls attributes = recGL::Named("glBindAttribLocationARB");
	ASSERT_EQ(attributes.size(), 4u);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(attributes[size_t(i)].Int(0), program);
		EXPECT_EQ(attributes[size_t(i)].Int(1), 8 + i);
	}
	// The attributes are bound before the link, which comes after both compiles.
	const int link = recGL::Find("glLinkProgramARB");
	ASSERT_GE(link, 0);
	EXPECT_LT(recGL::Find("glBindAttribLocationARB"), link);
	EXPECT_EQ(recGL::Count("glCompileShaderARB"), 2);
	EXPECT_NE(Common().Output().find("Loaded GLSL program 'glprogs/test_program'\n"), std::string::npos);
	EXPECT_TRUE(RB_GLSLProgramRecordCurrent(record));

	// Current in this generation: nothing is rebuilt.
	recGL::Clear();
	EXPECT_TRUE(RB_LoadGLSLProgramRecord(record, testSource));
	EXPECT_TRUE(recGL::Calls().empty());

	// A new context: the old objects died with the old one and are not deleted; a new build runs.
	tr.glContextGeneration = 4;
	EXPECT_FALSE(RB_GLSLProgramRecordCurrent(record));
	EXPECT_TRUE(RB_LoadGLSLProgramRecord(record, testSource));
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 0);
	EXPECT_EQ(recGL::Count("glLinkProgramARB"), 1);
	EXPECT_EQ(record.generation, 4);

	// Freeing in its own context deletes all three objects and clears the locations.
	recGL::Clear();
	const uint32_t built = record.program;
	RB_FreeGLSLProgramRecord(record);
	EXPECT_EQ(recGL::Count("glDetachObjectARB"), 2);
	EXPECT_EQ(recGL::Count("glDeleteObjectARB"), 3);
	EXPECT_EQ(recGL::Named("glDeleteObjectARB").back(), (recGLCall_t{"glDeleteObjectARB", {built}}));
	EXPECT_FALSE(record.loaded);
	EXPECT_EQ(record.program, 0u);
	EXPECT_EQ(record.uniforms[0], -1);
}

TEST_F(GLSLProgramRecordTest, PrologueGoesAfterTheFirstLine) {
	glslProgramSource_s source = testSource;
	source.vertexPrologue = "#define LAYERED 1\n";
	source.loadedSuffix = " (layered cube)";
	ASSERT_TRUE(RB_LoadGLSLProgramRecord(record, source));
	const recGLCalls sources = recGL::Named("glShaderSourceARB");
	ASSERT_EQ(sources.size(), 2u);
	EXPECT_EQ(sources[0].Int(1), 3); // first line, prologue, the rest
	EXPECT_EQ(sources[1].Int(1), 1); // the fragment shader whole
	EXPECT_NE(Common().Output().find("Loaded GLSL program 'glprogs/test_program' (layered cube)\n"),
	          std::string::npos);
}

// Every failure warns, keeps no object and leaves the record to be tried at its next use.
TEST_F(GLSLProgramRecordTest, FailuresWarnKeepNothingAndAreRetried) {
	const struct {
		const char *what;
		int failingObject; // 0 vertex, 1 fragment, 2 program; -1 a missing source
		const char *warning;
		int deletes;
	} cases[] = {
	    {"missing fragment source", -1,
	     "Couldn't load test GLSL sources 'glprogs/test_program.vs' and 'glprogs/test_program.fs'", 0},
	    {"vertex compile", 0, "GLSL vertex shader compile error in 'glprogs/test_program':\nbad vertex", 2},
	    {"fragment compile", 1, "GLSL fragment shader compile error in 'glprogs/test_program':\nbad fragment", 2},
	    {"link", 2, "GLSL program link error in 'glprogs/test_program':\nbad link", 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		recGL::Clear();
		Common().Clear();
		recGL::State().objectParameters.clear();
		record = RB_EmptyGLSLProgramRecord();
		if (c.failingObject < 0) {
			fs.RemoveFile("glprogs/test_program.fs");
		} else {
			const uint32_t object = Next(c.failingObject);
			const GLenum status = c.failingObject == 2 ? GL_OBJECT_LINK_STATUS_ARB : GL_OBJECT_COMPILE_STATUS_ARB;
			const char *const logs[] = {"bad vertex", "bad fragment", "bad link"};
			recGL::State().objectParameters[{object, status}] = 0;
			recGL::State().objectParameters[{object, GL_OBJECT_INFO_LOG_LENGTH_ARB}] = 20;
			recGL::State().infoLogs[object] = logs[c.failingObject];
		}
		EXPECT_FALSE(RB_LoadGLSLProgramRecord(record, testSource));
		EXPECT_TRUE(Common().Warned(c.warning)) << Common().WarningLines();
		EXPECT_EQ(recGL::Count("glDeleteObjectARB"), c.deletes);
		EXPECT_EQ(record.program, 0u);
		EXPECT_EQ(record.vertexShader, 0u);
		EXPECT_FALSE(record.loaded);
		EXPECT_EQ(record.generation, 3); // tried in this context
		EXPECT_EQ(Common().Output().find("Loaded GLSL program"), std::string::npos);

		// Mended, the next use builds it.
		recGL::State().objectParameters.clear();
		fs.AddFile("glprogs/test_program.fs", "#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n");
		EXPECT_TRUE(RB_LoadGLSLProgramRecord(record, testSource));
		EXPECT_TRUE(record.loaded);
	}
}

TEST_F(GLSLProgramRecordTest, InfoLogWithoutTextAndWithoutShaderObjects) {
	const uint32_t vs = Next(0);
	recGL::State().objectParameters[{vs, GL_OBJECT_COMPILE_STATUS_ARB}] = 0;
	recGL::State().objectParameters[{vs, GL_OBJECT_INFO_LOG_LENGTH_ARB}] = 1;
	EXPECT_FALSE(RB_LoadGLSLProgramRecord(record, testSource));
	EXPECT_TRUE(Common().Warned("GLSL vertex shader compile error in 'glprogs/test_program' (no info log)"))
	    << Common().WarningLines();

	// Without GLSL nothing reaches GL.
	recGL::Clear();
	glConfig.hasGlsl = false;
	EXPECT_FALSE(RB_LoadGLSLProgramRecord(record, testSource));
	EXPECT_TRUE(recGL::Calls().empty());
}

} // namespace

}  // namespace VELMOR_FILE_SCOPE
