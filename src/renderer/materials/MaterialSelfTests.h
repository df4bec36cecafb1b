#pragma once

// The material tables' self-tests. Until their subsystems land each says what is missing and fails.
bool RendererMaterialResourceTable_RunSelfTest();
bool R_PBRMaterialParserSelfTest();
