#pragma once

#include "engine/decls/DeclHuffman.h"
#include "engine/decls/DeclManagerLocal.h"
#include "engine/decls/DeclPlain.h"

// An empty manager that knows the engine's type names, as start-up leaves it before it reads
// declarations (every word before a declaration is looked up among them).
inline void FreshDeclManager() {
	declManagerLocal.Shutdown();
	SetupHuffman();
	static const struct {
		const char *name;
		declType_t type;
	} types[] = {{"table", DECL_TABLE}, {"material", DECL_MATERIAL}, {"skin", DECL_SKIN}, {"sound", DECL_SOUND},
	             {"entityDef", DECL_ENTITYDEF}, {"mapDef", DECL_MAPDEF}, {"materialType", DECL_MATERIALTYPE},
	             {"lipSync", DECL_LIPSYNC}, {"playback", DECL_PLAYBACK}, {"effect", DECL_EFFECT},
	             {"articulatedFigure", DECL_AF}, {"pda", DECL_PDA}, {"email", DECL_EMAIL},
	             {"video", DECL_VIDEO}, {"audio", DECL_AUDIO}, {"playerModel", DECL_PLAYERMODEL}};
	for (const auto &t : types) {
		declManagerLocal.RegisterDeclType(t.name, t.type, kaDeclAllocator<kaDeclPlain>);
	}
}
