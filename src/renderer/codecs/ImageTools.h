#pragma once

// Which block-compressed texture formats the device can take, as the image tools choose their
// output by it. Set when a device comes up; all false before.
struct imageToolsCompressionCaps_s {
	bool dxt;
	bool bptc;
	bool etc2;
};

void ImageTools_SetCompressionCaps(const imageToolsCompressionCaps_s &caps);
const imageToolsCompressionCaps_s &ImageTools_GetCompressionCaps();

// Texture format codes as the image tools take them (the image records' format field).
namespace imageFormatCode {
constexpr int NONE = 0;
constexpr int RGBA8 = 1;
constexpr int XRGB8 = 2;
constexpr int ALPHA = 3;
constexpr int L8A8 = 4;
constexpr int LUM8 = 5;
constexpr int INT8 = 6;
constexpr int DXT1 = 7;
constexpr int DXT5 = 8;
constexpr int DEPTH = 9;
constexpr int X16 = 10;
constexpr int Y16_X16 = 11;
constexpr int RGB565 = 12;
constexpr int DEPTH_STENCIL = 13;
constexpr int RGBA16F = 14;
constexpr int BC7 = 15;
constexpr int ETC2_RGB8 = 16;
constexpr int ETC2_RGBA8 = 17;
constexpr int EAC_RG11 = 18;
constexpr int SRGBA8 = 19;
constexpr int BC6H_UF16 = 20;
constexpr int BC6H_SF16 = 21;
} // namespace imageFormatCode

// Bytes of one 4 by 4 block of a block-compressed format (8 or 16); 0 for every other format.
int BytesPerBlockForFormat(int format);
// Bits per pixel of a format; for block formats their average (4 or 8); 0 for none or unknown.
int BitsForFormat(int format);
