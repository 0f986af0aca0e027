// A drawing layer in the shape of the Windows graphics device interface:
// device contexts on windows, memory bitmaps (DIB sections of 8, 24 and 32
// bits) and Direct3D surfaces; pens, brushes, fonts; rectangles, polygons,
// lines, text; blits with raster operations.
//
// Handles are process-wide. A device context is used by one thread at a
// time (the one that got it); objects may be created, selected and deleted
// from any thread. Drawing into a window takes that window's pixel lock for
// the duration of one call. An object stays usable by the contexts that
// have it selected even after DeleteObject; its handle is gone at once.
//
// Text draws through FreeType with the face fontconfig picks for the font's
// face name and weight (fixed-pitch stock fonts: "monospace", the others
// "sans-serif"), antialiased on 24- and 32-bit targets; characters that face
// lacks come from the first face that has them, so Chinese text shows in a
// CJK face. Extents are measured with the same glyphs. $ZUR_FONT_DIR, when
// set, names the only folder fonts are taken from. Without any font the
// built-in fixed-pitch bitmap font draws (ASCII only; a WARN line says so).
#pragma once

#include <cstdint>

#include "platform/gfx/GfxTypes.h"
#include "platform/msg/Msg.h"

namespace ks::win {

// --- device contexts
// A context on the window's client pixels (0: a screen context that only
// answers GetDeviceCaps and draws nothing).
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
// A memory context with a 1 x 1 bitmap selected until another is.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);

constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
// 96 dots per inch; the target's size and bits per pixel.
int GetDeviceCaps(HDC hdc, int index);
// Device and logical units are the same (MM_TEXT); copies the points.
BOOL DPtoLP(HDC hdc, POINT* points, int count);
BOOL LPtoDP(HDC hdc, POINT* points, int count);

// --- objects
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;
// Dashed and dotted pens draw solid.
HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int OEM_FIXED_FONT = 10;
constexpr int ANSI_FIXED_FONT = 11;
constexpr int ANSI_VAR_FONT = 12;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;
// Stock objects are never deleted (DeleteObject succeeds and does nothing).
HGDIOBJ GetStockObject(int index);

constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;
struct LOGFONTW {
  LONG lfHeight = 0;  // < 0: character height; > 0: cell height; 0: 12
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = 0;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 0;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  char16_t lfFaceName[32] = {};
};
HFONT CreateFontIndirectW(const LOGFONTW* lf);

// Returns the previous object of the same kind (for a bitmap in a memory
// context), 0 on failure.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
BOOL DeleteObject(HGDIOBJ obj);

// --- bitmaps
constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

struct RGBQUAD {
  BYTE rgbBlue = 0;
  BYTE rgbGreen = 0;
  BYTE rgbRed = 0;
  BYTE rgbReserved = 0;
};

struct BITMAPINFOHEADER {
  DWORD biSize = 40;
  LONG biWidth = 0;
  LONG biHeight = 0;  // < 0: rows top-down
  WORD biPlanes = 1;
  WORD biBitCount = 0;
  DWORD biCompression = BI_RGB;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};

// The 124-byte header; its leading fields are those of BITMAPINFOHEADER.
struct BITMAPV5HEADER {
  BITMAPINFOHEADER base{124};
  DWORD bV5RedMask = 0;
  DWORD bV5GreenMask = 0;
  DWORD bV5BlueMask = 0;
  DWORD bV5AlphaMask = 0;
  DWORD bV5CSType = 0;
  BYTE bV5Endpoints[36] = {};
  DWORD bV5GammaRed = 0;
  DWORD bV5GammaGreen = 0;
  DWORD bV5GammaBlue = 0;
  DWORD bV5Intent = 0;
  DWORD bV5ProfileData = 0;
  DWORD bV5ProfileSize = 0;
  DWORD bV5Reserved = 0;
};
static_assert(sizeof(BITMAPV5HEADER) == 124);

// The colour table, when there is one, follows the header at biSize bytes.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// Bit counts 8, 16 (5-6-5), 24 and 32, BI_RGB. Rows are padded to 4
// bytes and zeroed. An 8-bit section reads biClrUsed colours after the
// header; with biClrUsed 0 it has no table and works as grey levels
// (index n shows as grey n; colours land as their luminance, so white is
// 255 and black 0). `*bits` gets the first byte in memory.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* bmi, UINT usage, void** bits,
                         void* section, DWORD offset);
// An uninitialised 32-bit bitmap.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);

// --- drawing state
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC hdc, int mode);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF SetTextColor(HDC hdc, COLORREF color);

constexpr UINT TA_LEFT = 0;
constexpr UINT TA_TOP = 0;
constexpr UINT TA_UPDATECP = 1;
constexpr UINT TA_RIGHT = 2;
constexpr UINT TA_CENTER = 6;
constexpr UINT TA_BOTTOM = 8;
constexpr UINT TA_BASELINE = 24;
UINT SetTextAlign(HDC hdc, UINT align);

constexpr int R2_BLACK = 1;
constexpr int R2_NOTMERGEPEN = 2;
constexpr int R2_MASKNOTPEN = 3;
constexpr int R2_NOTCOPYPEN = 4;
constexpr int R2_MASKPENNOT = 5;
constexpr int R2_NOT = 6;
constexpr int R2_XORPEN = 7;
constexpr int R2_NOTMASKPEN = 8;
constexpr int R2_MASKPEN = 9;
constexpr int R2_NOTXORPEN = 10;
constexpr int R2_NOP = 11;
constexpr int R2_MERGENOTPEN = 12;
constexpr int R2_COPYPEN = 13;
constexpr int R2_MERGEPENNOT = 14;
constexpr int R2_MERGEPEN = 15;
constexpr int R2_WHITE = 16;
// Applies to pen and brush drawing (not to text or blits), bit by bit on
// the stored pixel value.
int SetROP2(HDC hdc, int rop2);

constexpr int ALTERNATE = 1;
constexpr int WINDING = 2;
int SetPolyFillMode(HDC hdc, int mode);

constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
// Every mode picks the nearest source pixel.
int SetStretchBltMode(HDC hdc, int mode);

// --- shapes and lines (right and bottom edges excluded, as GDI does)
BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
BOOL LineTo(HDC hdc, int x, int y);
BOOL Polyline(HDC hdc, const POINT* points, int count);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
BOOL Polygon(HDC hdc, const POINT* points, int count);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);

// --- text (UTF-16; `count` -1 means up to the terminator)
BOOL TextOutW(HDC hdc, int x, int y, const char16_t* text, int count);
BOOL GetTextExtentPoint32W(HDC hdc, const char16_t* text, int count, SIZE* size);

constexpr UINT DT_LEFT = 0x0000;
constexpr UINT DT_TOP = 0x0000;
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_RIGHT = 0x0002;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_BOTTOM = 0x0008;
constexpr UINT DT_WORDBREAK = 0x0010;
constexpr UINT DT_SINGLELINE = 0x0020;
constexpr UINT DT_EXPANDTABS = 0x0040;
constexpr UINT DT_NOCLIP = 0x0100;
constexpr UINT DT_CALCRECT = 0x0400;
constexpr UINT DT_NOPREFIX = 0x0800;
constexpr UINT DT_NOFULLWIDTHCHARBREAK = 0x00080000;
// Lines break at "\n" (and "\r\n") unless DT_SINGLELINE, and at spaces
// with DT_WORDBREAK; "&" marks a prefix character (dropped; "&&" is "&")
// unless DT_NOPREFIX. DT_VCENTER and DT_BOTTOM apply to single lines.
// Returns the height of the text, 0 on failure.
int DrawTextW(HDC hdc, const char16_t* text, int count, RECT* rect, UINT format);

// --- blits
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;
// Any ternary raster operation of source, destination and the selected
// brush; SRCCOPY is the fast path.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
// Negative sizes mirror.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop);
// From bits described by a header (rows bottom-up unless the height is
// negative); returns the number of rows drawn, 0 on failure.
int StretchDIBits(HDC dest, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* bmi, UINT usage, DWORD rop);

}  // namespace ks::win
