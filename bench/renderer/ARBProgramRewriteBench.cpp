// The colour zero floor over a 4 KiB interaction-sized fragment program, beside a std::string copy of
// the same text: the rewrite is one pass that copies the program with a few lines added, so a plain
// copy is the floor of what it can cost.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchCheck.h"
#include "renderer/classic/programs/ARBProgramRewrite.h"

namespace {

struct floorProgram_t {
	std::string source;
	std::string expected;	// built from the same pieces, with the floor's lines written out
};

// Interaction-like statements with comments up to 4 KiB, then three colour writes and "END".
const floorProgram_t &Program() {
	static const floorProgram_t program = [] {
		floorProgram_t p;
		const std::string head = "!!ARBfp1.0\nOPTION ARB_precision_hint_fastest;\nPARAM lightColor = program.env[0];\n"
								 "TEMP bump, toLight, light, dcol, len;\n";
		const std::string body = "TEX bump, fragment.texcoord[1], texture[1], 2D;\nMAD bump.xyz, bump, 2.0, -1.0;\n"
								 "DP3 len.x, fragment.texcoord[0], fragment.texcoord[0];	# length; not a write\n"
								 "RSQ len.x, len.x;\nMUL toLight.xyz, fragment.texcoord[0], len.x;\n"
								 "DP3 light.x, bump, toLight;\nMUL dcol, light.x, lightColor;\n";
		const char *const masks[] = { "x", "yz", "w" };
		std::string tail;
		std::string floored;
		for ( const char *mask : masks ) {
			tail += std::string( "MUL result.color." ) + mask + ", dcol, light;\n";
			floored += std::string( "MUL vlqColorBeforeZeroFloor." ) + mask + ", dcol, light;\nMAX result.color." + mask +
					   ", vlqColorBeforeZeroFloor, 0.0;\n";
		}
		std::string middle;
		while ( head.size() + middle.size() + body.size() + tail.size() + 4 <= 4096 ) {
			middle += body;
		}
		p.source = head + middle + tail + "END\n";
		p.expected = head + middle + "TEMP vlqColorBeforeZeroFloor;\n" + floored + "END\n";
		return p;
	}();
	return program;
}

void BM_ARBZeroFloor_Ours( benchmark::State &state ) {
	const floorProgram_t &p = Program();
	std::vector<char> output( vlqarbfloor::RequiredCapacity( p.source.c_str() ) );
	const int code = vlqarbfloor::RewriteWithZeroFloor( p.source.c_str(), output.data(), output.size() );
	if ( !BenchRequire( state, code == ARB_REWRITE_OK && p.expected == output.data(), "zero floor differs from its expected text" ) ) {
		return;
	}
	for ( auto _ : state ) {
		benchmark::DoNotOptimize( vlqarbfloor::RewriteWithZeroFloor( p.source.c_str(), output.data(), output.size() ) );
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed( static_cast<int64_t>( state.iterations() * p.source.size() ) );
}
BENCHMARK( BM_ARBZeroFloor_Ours );

void BM_ARBZeroFloor_StringCopy( benchmark::State &state ) {
	const floorProgram_t &p = Program();
	if ( !BenchRequire( state, std::string( p.source ) == p.source, "copy differs" ) ) {
		return;
	}
	for ( auto _ : state ) {
		std::string copy( p.source );
		benchmark::DoNotOptimize( copy.data() );
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed( static_cast<int64_t>( state.iterations() * p.source.size() ) );
}
BENCHMARK( BM_ARBZeroFloor_StringCopy );

}	// namespace
