// The rewritten fragment programs against a real driver (Mesa's llvmpipe): an interaction-like
// program with its colour zero floor and a heat-haze program with its scene-depth reject compile
// as the program table loads them, straight through glProgramStringARB; and the floor keeps a
// negative light from darkening a floating-point target.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/DisplayChild.h"
#include "renderer/classic/programs/ARBProgramRewrite.h"
#include "renderer/system/RenderSystemLocal.h"
#include "support/ConsoleSystems.h"
#include "support/FakeCommon.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace VELMOR_FILE_SCOPE {

namespace {

// The parent test hands this name to RunChildTest, and the child skips itself while the variable
// is unset. Only its presence counts, so the value "1" is never compared.
const char arbRewriteScenario[] = "VELMOR_ARB_REWRITE_SCENARIO";

// The driver's answer to one load. A position of -1 means the program was accepted, and any other
// offset points into the text near the error.
struct arbLoadAnswer_t {
	GLenum error;
	GLint position;
	std::string message;
};

arbLoadAnswer_t LoadFragmentProgram( GLuint id, const std::string &text ) {
	glBindProgramARB( GL_FRAGMENT_PROGRAM_ARB, id );
	// Errors left by earlier calls would otherwise be read as the answer to this load. The cap of
	// 64 keeps the loop finite on a context that goes on reporting errors.
	for ( int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++ ) {
	}
	glProgramStringARB( GL_FRAGMENT_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>( text.size() ), text.data() );
	// The error is read before the queries below, so it belongs to the load alone. Position starts
	// at -2, neither "accepted" nor an offset, so a query that writes nothing cannot pass for
	// success.
	arbLoadAnswer_t answer{ glGetError(), -2, "" };
	glGetIntegerv( GL_PROGRAM_ERROR_POSITION_ARB, &answer.position );
	const GLubyte *message = glGetString( GL_PROGRAM_ERROR_STRING_ARB );
	answer.message = message != nullptr ? reinterpret_cast<const char *>( message ) : "";
	return answer;
}

// The fixture cut as the loader cuts it.
std::string FixtureProgram( const char *name ) {
	const std::string file = ReadFileBytes( std::string( VELMOR_FIXTURES_DIR ) + "/classic/" + name );
	std::vector<char> program( file.size() + 1 );
	// EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in void
	// functions.
	EXPECT_EQ( vlqarbtext::CutProgram( file.c_str(), "!!ARBfp", program.data(), program.size() ), vlqarbtext::CUT_OK ) << name;
	return program.data();
}

void ExpectLoads( GLuint id, const std::string &text, const char *what ) {
	const arbLoadAnswer_t answer = LoadFragmentProgram( id, text );
	EXPECT_NE( answer.error, static_cast<GLenum>( GL_INVALID_OPERATION ) ) << what << ": " << answer.message << "\n" << text;
	EXPECT_EQ( answer.position, -1 ) << what << ": " << answer.message << "\n" << text;
}

// A failing ASSERT leaves only this function, so the caller still runs the drawing check and shuts
// the device down.
void RewrittenProgramsLoad() {
	ASSERT_TRUE( GLEW_ARB_fragment_program );

	const std::string interaction = FixtureProgram( "interaction_like.fp" );
	ExpectLoads( 11, interaction, "the interaction program as written" );
	std::vector<char> floored( vlqarbfloor::RequiredCapacity( interaction.c_str() ) );
	ASSERT_EQ( vlqarbfloor::RewriteWithZeroFloor( interaction.c_str(), floored.data(), floored.size() ), ARB_REWRITE_OK );
	// The text is checked before the driver sees it: an unchanged program would load just as well
	// and prove nothing about the floor.
	ASSERT_NE( std::string( floored.data() ).find( "MAX result.color.xyz, vlqColorBeforeZeroFloor, 0.0;" ), std::string::npos );
	ASSERT_NE( std::string( floored.data() ).find( "MAX result.color.w, vlqColorBeforeZeroFloor, 0.0;" ), std::string::npos );
	ExpectLoads( 11, floored.data(), "the zero-floored interaction program" );

	const std::string haze = FixtureProgram( "heatHaze_like.fp" );
	ExpectLoads( 99, haze, "the heat haze as written" );
	std::vector<char> rejecting( vlqarbhaze::RequiredCapacity( haze.size() ) );
	ASSERT_EQ( vlqarbhaze::RewriteWithDepthReject( haze.c_str(), rejecting.data(), rejecting.size() ), ARB_REWRITE_OK );
	// CMP takes its second operand where the first is negative and the third otherwise, so a
	// negative vlqHazeDepth.x puts vlqHazeBase into coord. It has to come right before the TEX,
	// which then samples the chosen coordinate.
	ASSERT_NE( std::string( rejecting.data() ).find( "CMP coord, vlqHazeDepth.x, vlqHazeBase, coord;\nTEX result.color, coord" ),
			   std::string::npos );
	ExpectLoads( 99, rejecting.data(), "the heat haze with its depth reject" );

	// The same check refuses a program the driver rejects.
	const arbLoadAnswer_t broken =
		LoadFragmentProgram( 100, "!!ARBfp1.0\nTEMP a;\nMOV a, fragment.color;\nFOO result.color, a;\nEND\n" );
	EXPECT_EQ( broken.error, static_cast<GLenum>( GL_INVALID_OPERATION ) );
	// Offsets count from zero. The first three lines take 11, 8 and 23 bytes, so FOO begins at 42.
	// Mesa answers 39, the last letter of "fragment.color" just before it.
	EXPECT_EQ( broken.position, 39 ) << broken.message;
	for ( int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++ ) {
	}
	glBindProgramARB( GL_FRAGMENT_PROGRAM_ARB, 0 );
}

// What the floor is for: an additive light whose term is negative, drawn into a floating-point
// target (whose colours GL does not clamp), darkens it as written and leaves it alone floored.
float DrawNegativeLight( const std::string &program ) {
	GLuint texture = 0, framebuffer = 0;
	glGenTextures( 1, &texture );
	glBindTexture( GL_TEXTURE_2D, texture );
	glTexParameteri( GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST );
	glTexParameteri( GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST );
	// The half-float format can hold a sum that blending has lowered or even made negative. Only
	// level 0 is given storage, hence the nearest filters, which need no mipmaps.
	glTexImage2D( GL_TEXTURE_2D, 0, GL_RGBA16F, 8, 8, 0, GL_RGBA, GL_FLOAT, nullptr );
	glBindTexture( GL_TEXTURE_2D, 0 );
	glGenFramebuffers( 1, &framebuffer );
	glBindFramebuffer( GL_FRAMEBUFFER, framebuffer );
	glFramebufferTexture2D( GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0 );
	EXPECT_EQ( glCheckFramebufferStatus( GL_FRAMEBUFFER ), static_cast<GLenum>( GL_FRAMEBUFFER_COMPLETE ) );
	glViewport( 0, 0, 8, 8 );
	// Any of these tests, if left on by the bring-up, could drop the quad's pixels and leave the
	// clear colour, which is the very result expected of the floored program.
	for ( GLenum off : { GL_DEPTH_TEST, GL_STENCIL_TEST, GL_SCISSOR_TEST, GL_CULL_FACE, GL_ALPHA_TEST } ) {
		glDisable( off );
	}
	glColorMask( GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE );
	glClearColor( 0.5f, 0.5f, 0.5f, 1.0f );
	glClear( GL_COLOR_BUFFER_BIT );
	glMatrixMode( GL_PROJECTION );
	glLoadIdentity();
	glMatrixMode( GL_MODELVIEW );
	glLoadIdentity();

	ExpectLoads( 101, program, "the negative light" );
	glEnable( GL_FRAGMENT_PROGRAM_ARB );
	// Colour 0.25 times -1 gives a light of -0.25, while alpha stays 0 times 1.
	glProgramEnvParameter4fARB( GL_FRAGMENT_PROGRAM_ARB, 0, -1.0f, -1.0f, -1.0f, 1.0f );
	glEnable( GL_BLEND );
	glBlendFunc( GL_ONE, GL_ONE );
	glColor4f( 0.25f, 0.25f, 0.25f, 0.0f );
	// With both matrices at identity the corners are already clip coordinates, so the quad covers
	// the whole 8 by 8 viewport.
	glBegin( GL_QUADS );
	glVertex2f( -1.0f, -1.0f );
	glVertex2f( 1.0f, -1.0f );
	glVertex2f( 1.0f, 1.0f );
	glVertex2f( -1.0f, 1.0f );
	glEnd();
	// The filler of -9 lies far from both expected results, so a read that writes nothing fails
	// the caller's comparison.
	float pixel[4] = { -9.0f, -9.0f, -9.0f, -9.0f };
	glReadPixels( 4, 4, 1, 1, GL_RGBA, GL_FLOAT, pixel );

	// The function runs twice in one context, so blending and the fragment program are switched
	// off again before the next clear and draw.
	glDisable( GL_BLEND );
	glDisable( GL_FRAGMENT_PROGRAM_ARB );
	glBindProgramARB( GL_FRAGMENT_PROGRAM_ARB, 0 );
	glBindFramebuffer( GL_FRAMEBUFFER, 0 );
	glDeleteFramebuffers( 1, &framebuffer );
	glDeleteTextures( 1, &texture );
	EXPECT_EQ( glGetError(), static_cast<GLenum>( GL_NO_ERROR ) );
	return pixel[0];
}

void TheFloorKeepsANegativeLightFromDarkeningAFloatTarget() {
	const std::string light = "!!ARBfp1.0\nMUL result.color, fragment.color, program.env[0];\nEND\n";
	std::vector<char> floored( vlqarbfloor::RequiredCapacity( light.c_str() ) );
	ASSERT_EQ( vlqarbfloor::RewriteWithZeroFloor( light.c_str(), floored.data(), floored.size() ), ARB_REWRITE_OK );
	// As written, 0.5 + (-0.25) = 0.25. Floored, max(-0.25, 0) = 0 is added and the target stays
	// at 0.5. The tolerance of 0.01 is far smaller than the gap between the two.
	EXPECT_NEAR( DrawNegativeLight( light ), 0.25f, 0.01f );
	EXPECT_NEAR( DrawNegativeLight( floored.data() ), 0.5f, 0.01f );
}

// The bring-up comes first because the GL calls need its context. It also sets videoHeld, which
// must reach ReleaseSmallDevice after OpenGL has been shut down.
void ARBRewriteScenario() {
	bool videoHeld = false;
	char error[256] = {};
	ASSERT_TRUE( displaytest::BringUpSmallDevice( videoHeld, error, sizeof( error ) ) ) << error;
	RewrittenProgramsLoad();
	TheFloorKeepsANegativeLightFromDarkeningAFloatTarget();
	tr.ShutdownOpenGL();
	displaytest::ReleaseSmallDevice( videoHeld );
}

}	// namespace

// The parent finds this test by the string "DeviceBringUpARBRewriteChild.Run", so renaming the
// suite or the test means changing that string too.
TEST( DeviceBringUpARBRewriteChild, Run ) {
	if ( std::getenv( arbRewriteScenario ) == nullptr ) {
		GTEST_SKIP() << "runs only as the child of the ARB rewrite test";
	}
	ScopedFakeCommon common;
	ScopedConsoleSystems console;
	ARBRewriteScenario();
}

TEST( DeviceBringUp, RewrittenFragmentProgramsLoadOnTheRealDriver ) {
	displaytest::RunChildTest( arbRewriteScenario, "1", "DeviceBringUpARBRewriteChild.Run" );
}

}  // namespace VELMOR_FILE_SCOPE
