#pragma once

class kaCmdArgs;

// The image manager's console commands ("reloadImages", "listImages", "imageDDSSelfTest",
// "combineCubeImages", "testLayeredImages").
void R_ReloadImages_f(const kaCmdArgs &args);
void R_ListImages_f(const kaCmdArgs &args);
void R_ImageDDSSelfTest_f(const kaCmdArgs &args);
void R_CombineCubeImages_f(const kaCmdArgs &args);
void R_TestLayeredImages_f(const kaCmdArgs &args);

// Whether a format code is one of the block-compressed ones the listing's "uncompressed" leaves out.
bool R_IsListedCompressedFormat(int format);
