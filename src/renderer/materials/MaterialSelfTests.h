#pragma once

// The material resource table's self-test: true when every stage passed or was skipped.
bool RendererMaterialResourceTable_RunSelfTest();
