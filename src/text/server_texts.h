// The system's fixed Chinese texts, in both of the server's character sets:
// the GBK bytes (code page 936) and the UTF-8 text. The bytes are spelt out
// so that they are GBK in the binary whatever the compiler's execution
// character set; a test checks each against a conversion of its UTF-8
// text. get() gives the text in the server's character set of the moment.
#ifndef DUDIV_TEXT_SERVER_TEXTS_H_
#define DUDIV_TEXT_SERVER_TEXTS_H_

#include "text/server_text.h"

namespace dudiv::text {

// Pairs the GBK bytes of each fixed message, name or marker with its UTF-8 text and picks one of
// the two when it is asked for. The constants are built at compile time and hold no character set
// of their own; get() consults the process-wide setting on each call. A caller should therefore
// fetch a text after the setting has been made, and measure the form it received, because the two
// differ in length.
struct fixed_text {
  // Points to a string literal below: nothing to free, NUL-terminated, and valid for the whole
  // run.
  const char* gbk;
  // Initialised from u8 literals, which convert to const char* up to C++17; from C++20 on they are
  // char8_t arrays and would not compile here.
  const char* utf8;

  // Ignores the process setting, so both forms can be examined whatever the server uses.
  const char* in(charset set) const {
    return set == charset::utf8 ? utf8 : gbk;
  }
  // A pointer kept across a call to set_server_charset still leads to the form chosen earlier.
  const char* get() const { return in(server_charset()); }
};

// The newline belongs to the text in both forms. Twelve characters take 24 bytes in GBK and 36 in
// UTF-8, each plus the newline.
inline constexpr fixed_text kRegStockOk{
    "\xD7\xA2\xB2\xE1\xD4\xAD\xB2\xC4\xC1\xCF\xD0\xC2\xC9\xEA\xC7\xEB\xB4\xAB"
    "\xB5\xDD\xB3\xC9\xB9\xA6\n",
    u8"注册原材料新申请传递成功\n"};

// Differs from kRegStockOk only in the last two characters: CA A7 B0 DC in place of B3 C9 B9 A6.
inline constexpr fixed_text kRegStockFail{
    "\xD7\xA2\xB2\xE1\xD4\xAD\xB2\xC4\xC1\xCF\xD0\xC2\xC9\xEA\xC7\xEB\xB4\xAB"
    "\xB5\xDD\xCA\xA7\xB0\xDC\n",
    u8"注册原材料新申请传递失败\n"};

inline constexpr fixed_text kRegRoutingOk{
    "\xD7\xA2\xB2\xE1\xB9\xA4\xD2\xD5\xC2\xB7\xCF\xDF\xD0\xC5\xCF\xA2\xB4\xAB"
    "\xB5\xDD\xB3\xC9\xB9\xA6\n",
    u8"注册工艺路线信息传递成功\n"};

inline constexpr fixed_text kRegRoutingFail{
    "\xD7\xA2\xB2\xE1\xB9\xA4\xD2\xD5\xC2\xB7\xCF\xDF\xD0\xC5\xCF\xA2\xB4\xAB"
    "\xB5\xDD\xCA\xA7\xB0\xDC\n",
    u8"注册工艺路线信息传递失败\n"};

// The literal is broken before "BOM" because a hex escape swallows every hex digit after it: \xE1
// directly followed by B would be read as \xE1B.
inline constexpr fixed_text kRegBomOk{
    "\xD7\xA2\xB2\xE1"
    "BOM\xD0\xC5\xCF\xA2\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n",
    u8"注册BOM信息传递成功\n"};

inline constexpr fixed_text kRegBomFail{
    "\xD7\xA2\xB2\xE1"
    "BOM\xD0\xC5\xCF\xA2\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n",
    u8"注册BOM信息传递失败\n"};

// Broken before "email" for the same reason, as e is a hex digit too.
inline constexpr fixed_text kRegEmailOk{
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCD"
    "email\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n",
    u8"注册发送email传递成功\n"};

inline constexpr fixed_text kRegEmailFail{
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCD"
    "email\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n",
    u8"注册发送email传递失败\n"};

// No break is needed after \xCD here, since i is not a hex digit; the break after the space merely
// wraps the line.
inline constexpr fixed_text kRegInvalidEmailOk{
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDinvalid "
    "email\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n",
    u8"注册发送invalid email传递成功\n"};

inline constexpr fixed_text kRegInvalidEmailFail{
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDinvalid "
    "email\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n",
    u8"注册发送invalid email传递失败\n"};

inline constexpr fixed_text kRegUserJudgeOk{
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDuser "
    "judge\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n",
    u8"注册发送user judge传递成功\n"};

inline constexpr fixed_text kRegUserJudgeFail{
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDuser "
    "judge\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n",
    u8"注册发送user judge传递失败\n"};

inline constexpr fixed_text kRegRelationJudgeOk{
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDrelation "
    "judge\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n",
    u8"注册发送relation judge传递成功\n"};

inline constexpr fixed_text kRegRelationJudgeFail{
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDrelation "
    "judge\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n",
    u8"注册发送relation judge传递失败\n"};

// From here on the texts carry no newline.
inline constexpr fixed_text kUserJudgeName{
    "\xB6\xD4\xCF\xF3\xD3\xB5\xD3\xD0\xCB\xF9\xD3\xD0\xC8\xA8",
    u8"对象拥有所有权"};

inline constexpr fixed_text kRelationJudgeName{
    "\xD2\xFD\xD3\xC3\xB4\xF8\xB8\xFC\xB8\xC4\xCD\xA8\xD6\xAA\xB5\xA5",
    u8"引用带更改通知单"};

inline constexpr fixed_text kDbConfigError{
    "\xCA\xFD\xBE\xDD\xBF\xE2\xC5\xE4\xD6\xC3\xB4\xED\xCE\xF3",
    u8"数据库配置错误"};

// The parentheses and "ERP" are the same bytes in both forms; only the two Chinese characters
// differ, four bytes against six.
inline constexpr fixed_text kMailMarker{"(ERP\xB4\xAB\xB5\xDD)", u8"(ERP传递)"};

// Shares its last three characters with kLlfsIndirect, so only the first tells the two apart.
inline constexpr fixed_text kLlfsDirect{"\xD6\xB1\xBD\xD3\xC1\xEC\xC1\xCF",
                                        u8"直接领料"};

inline constexpr fixed_text kLlfsIndirect{"\xBC\xE4\xBD\xD3\xC1\xEC\xC1\xCF",
                                          u8"间接领料"};

inline constexpr fixed_text kGylxReceiptBackflush{
    "\xC8\xEB\xBF\xE2\xB5\xB9\xB3\xE5", u8"入库倒冲"};

// Three characters, so 6 bytes in GBK and 9 in UTF-8; code must not assume one width for the kGylx
// texts.
inline constexpr fixed_text kGylxVirtual{"\xD0\xE9\xC4\xE2\xBB\xFA",
                                         u8"虚拟机"};

// Begins with the same two characters as kLlfsDirect, so comparing a prefix would confuse them.
inline constexpr fixed_text kGylxDirectSupply{
    "\xD6\xB1\xBD\xD3\xB9\xA9\xD3\xA6", u8"直接供应"};

// Ends in the same two characters as kGylxReceiptBackflush; the first two distinguish them.
inline constexpr fixed_text kGylxOperationBackflush{
    "\xB9\xA4\xD0\xF2\xB5\xB9\xB3\xE5", u8"工序倒冲"};

inline constexpr fixed_text kGylxRequisition{"\xC1\xEC\xD3\xC3", u8"领用"};

// The console line of a transfer that did not send every row (DuDivOnFailure
// console or stop): "<handler>" kFailureHead <statements> kFailureRefused
// <refused> kFailureHeld <held back> kFailureLog <transfer log>.
inline constexpr fixed_text kFailureHead{
    " \xB4\xAB\xB5\xDD\xCE\xB4\xC8\xAB\xB2\xBF\xCD\xEA\xB3\xC9: "
    "\xD3\xEF\xBE\xE4 ",
    u8" 传递未全部完成: 语句 "};

// The spaces at both ends are part of the piece, so numbers go in bare: with 5, 1 and 2 the line
// reads "传递未全部完成: 语句 5 条, 失败 1 条, 未传 2 条; 见日志 " and then the log.
inline constexpr fixed_text kFailureRefused{" \xCC\xF5, \xCA\xA7\xB0\xDC ",
                                            u8" 条, 失败 "};

// Opens with the counter word that closes the refused count before it.
inline constexpr fixed_text kFailureHeld{" \xCC\xF5, \xCE\xB4\xB4\xAB ",
                                         u8" 条, 未传 "};

// Ends in a space and not a newline, because the log still follows.
inline constexpr fixed_text kFailureLog{" \xCC\xF5; \xBC\xFB\xC8\xD5\xD6\xBE ",
                                        u8" 条; 见日志 "};

// Every text above, for the test that checks each GBK form.
inline constexpr const fixed_text* kFixedTexts[] = {
    &kRegStockOk,
    &kRegStockFail,
    &kRegRoutingOk,
    &kRegRoutingFail,
    &kRegBomOk,
    &kRegBomFail,
    &kRegEmailOk,
    &kRegEmailFail,
    &kRegInvalidEmailOk,
    &kRegInvalidEmailFail,
    &kRegUserJudgeOk,
    &kRegUserJudgeFail,
    &kRegRelationJudgeOk,
    &kRegRelationJudgeFail,
    &kUserJudgeName,
    &kRelationJudgeName,
    &kDbConfigError,
    &kMailMarker,
    &kLlfsDirect,
    &kLlfsIndirect,
    &kGylxReceiptBackflush,
    &kGylxVirtual,
    &kGylxDirectSupply,
    &kGylxOperationBackflush,
    &kGylxRequisition,
    &kFailureHead,
    &kFailureRefused,
    &kFailureHeld,
    &kFailureLog,
};

}  // namespace dudiv::text

#endif  // DUDIV_TEXT_SERVER_TEXTS_H_
