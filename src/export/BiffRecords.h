/*
 * Holds the 16-bit record type numbers of the BIFF8 workbook format as named compile-time
 * constants, one per record kind. Any code that includes this header compares or writes the same
 * values, so a change to one number here changes the writing and the reading side together.
 */
#pragma once

// The numbers of the BIFF8 records the .xls writer writes and the list reader reads: one
// table for both, so that the two never disagree on a record.

#include <cstdint>

namespace corvanta::biff::record {

// Each substream of a BIFF8 workbook opens with a bof record and closes with an eof record.
inline constexpr std::uint16_t bof = 0x0809;
inline constexpr std::uint16_t eof = 0x000A;
// This record appears only in an encrypted workbook.
inline constexpr std::uint16_t filePass = 0x002F;
inline constexpr std::uint16_t boundSheet = 0x0085;
// The shared string table: labelSst cells hold an index into it, and extSst records positions
// within it.
inline constexpr std::uint16_t sst = 0x00FC;
// Carries the rest of a record whose data is longer than one record can hold, such as a long
// shared string table.
inline constexpr std::uint16_t continued = 0x003C;
inline constexpr std::uint16_t labelSst = 0x00FD;
inline constexpr std::uint16_t label = 0x0204;
inline constexpr std::uint16_t richLabel = 0x00D6;
inline constexpr std::uint16_t number = 0x0203;
// An rk record holds one number in a compact form; a mulRk record holds several such cells of one
// row.
inline constexpr std::uint16_t rk = 0x027E;
inline constexpr std::uint16_t mulRk = 0x00BD;
inline constexpr std::uint16_t boolErr = 0x0205;
// A formula whose result is text is followed by a string record holding that text.
inline constexpr std::uint16_t formula = 0x0006;
inline constexpr std::uint16_t string = 0x0207;
inline constexpr std::uint16_t format = 0x041E;
inline constexpr std::uint16_t xf = 0x00E0;
inline constexpr std::uint16_t date1904 = 0x0022;
inline constexpr std::uint16_t interfaceHdr = 0x00E1;
inline constexpr std::uint16_t mms = 0x00C1;
inline constexpr std::uint16_t interfaceEnd = 0x00E2;
inline constexpr std::uint16_t writeAccess = 0x005C;
inline constexpr std::uint16_t codePage = 0x0042;
inline constexpr std::uint16_t dsf = 0x0161;
inline constexpr std::uint16_t tabId = 0x013D;
inline constexpr std::uint16_t fnGroupCount = 0x009C;
inline constexpr std::uint16_t windowProtect = 0x0019;
inline constexpr std::uint16_t protect = 0x0012;
inline constexpr std::uint16_t password = 0x0013;
inline constexpr std::uint16_t prot4Rev = 0x01AF;
inline constexpr std::uint16_t prot4RevPass = 0x01BC;
inline constexpr std::uint16_t window1 = 0x003D;
inline constexpr std::uint16_t backup = 0x0040;
inline constexpr std::uint16_t hideObj = 0x008D;
inline constexpr std::uint16_t calcPrecision = 0x000E;
inline constexpr std::uint16_t refreshAll = 0x01B7;
inline constexpr std::uint16_t bookBool = 0x00DA;
inline constexpr std::uint16_t font = 0x0031;
inline constexpr std::uint16_t style = 0x0293;
inline constexpr std::uint16_t useSelfs = 0x0160;
inline constexpr std::uint16_t calcMode = 0x000D;
inline constexpr std::uint16_t calcCount = 0x000C;
inline constexpr std::uint16_t refMode = 0x000F;
inline constexpr std::uint16_t iteration = 0x0011;
inline constexpr std::uint16_t defaultRowHeight = 0x0225;
inline constexpr std::uint16_t wsBool = 0x0081;
inline constexpr std::uint16_t defColWidth = 0x0055;
inline constexpr std::uint16_t colInfo = 0x007D;
inline constexpr std::uint16_t dimensions = 0x0200;
inline constexpr std::uint16_t row = 0x0208;
inline constexpr std::uint16_t window2 = 0x023E;
inline constexpr std::uint16_t extSst = 0x00FF;

} // namespace corvanta::biff::record
