#pragma once
// Code page 437 frame characters, by shape, so that drawing code reads as the frame it draws.
namespace tervik::box {

// Double lines.
inline constexpr char kTopLeft = static_cast<char>(201);      // ╔
inline constexpr char kTopRight = static_cast<char>(187);     // ╗
inline constexpr char kBottomLeft = static_cast<char>(200);   // ╚
inline constexpr char kBottomRight = static_cast<char>(188);  // ╝
inline constexpr char kHorizontal = static_cast<char>(205);   // ═
inline constexpr char kVertical = static_cast<char>(186);     // ║
inline constexpr char kTeeDown = static_cast<char>(203);      // ╦
inline constexpr char kTeeUp = static_cast<char>(202);        // ╩
inline constexpr char kTeeRight = static_cast<char>(204);     // ╠
inline constexpr char kTeeLeft = static_cast<char>(185);      // ╣

// Single lines.
inline constexpr char kSingleTopLeft = static_cast<char>(218);      // ┌
inline constexpr char kSingleTopRight = static_cast<char>(191);     // ┐
inline constexpr char kSingleBottomLeft = static_cast<char>(192);   // └
inline constexpr char kSingleBottomRight = static_cast<char>(217);  // ┘
inline constexpr char kSingleHorizontal = static_cast<char>(196);   // ─
inline constexpr char kSingleVertical = static_cast<char>(179);     // │

// Double horizontal lines on single vertical ones.
inline constexpr char kMixedTopLeft = static_cast<char>(213);      // ╒
inline constexpr char kMixedTopRight = static_cast<char>(184);     // ╕
inline constexpr char kMixedBottomLeft = static_cast<char>(212);   // ╘
inline constexpr char kMixedBottomRight = static_cast<char>(190);  // ╛

// The joints that let a caption into a double top edge: ╡ caption ╞.
inline constexpr char kCaptionOpen = static_cast<char>(181);   // ╡
inline constexpr char kCaptionClose = static_cast<char>(198);  // ╞

}  // namespace tervik::box
