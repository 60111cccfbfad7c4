// The system's fixed Chinese texts, as GBK (code page 936) bytes: the server
// holds, compares and prints text in GBK, so these must be GBK in the binary
// whatever the compiler's execution character set. Each comment gives the
// text in readable form; tests check the bytes against a conversion of it.
#ifndef DUDIV_TEXT_GBK_TEXTS_H_
#define DUDIV_TEXT_GBK_TEXTS_H_

namespace dudiv::gbk {

// "注册原材料新申请传递成功\n"
inline constexpr char kRegStockOk[] =
    "\xD7\xA2\xB2\xE1\xD4\xAD\xB2\xC4\xC1\xCF\xD0\xC2\xC9\xEA\xC7\xEB\xB4\xAB"
    "\xB5\xDD\xB3\xC9\xB9\xA6\n";

// "注册原材料新申请传递失败\n"
inline constexpr char kRegStockFail[] =
    "\xD7\xA2\xB2\xE1\xD4\xAD\xB2\xC4\xC1\xCF\xD0\xC2\xC9\xEA\xC7\xEB\xB4\xAB"
    "\xB5\xDD\xCA\xA7\xB0\xDC\n";

// "注册工艺路线信息传递成功\n"
inline constexpr char kRegRoutingOk[] =
    "\xD7\xA2\xB2\xE1\xB9\xA4\xD2\xD5\xC2\xB7\xCF\xDF\xD0\xC5\xCF\xA2\xB4\xAB"
    "\xB5\xDD\xB3\xC9\xB9\xA6\n";

// "注册工艺路线信息传递失败\n"
inline constexpr char kRegRoutingFail[] =
    "\xD7\xA2\xB2\xE1\xB9\xA4\xD2\xD5\xC2\xB7\xCF\xDF\xD0\xC5\xCF\xA2\xB4\xAB"
    "\xB5\xDD\xCA\xA7\xB0\xDC\n";

// "注册BOM信息传递成功\n"
inline constexpr char kRegBomOk[] =
    "\xD7\xA2\xB2\xE1"
    "BOM\xD0\xC5\xCF\xA2\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n";

// "注册BOM信息传递失败\n"
inline constexpr char kRegBomFail[] =
    "\xD7\xA2\xB2\xE1"
    "BOM\xD0\xC5\xCF\xA2\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n";

// "注册发送email传递成功\n"
inline constexpr char kRegEmailOk[] =
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCD"
    "email\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n";

// "注册发送email传递失败\n"
inline constexpr char kRegEmailFail[] =
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCD"
    "email\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n";

// "注册发送invalid email传递成功\n"
inline constexpr char kRegInvalidEmailOk[] =
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDinvalid "
    "email\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n";

// "注册发送invalid email传递失败\n"
inline constexpr char kRegInvalidEmailFail[] =
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDinvalid "
    "email\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n";

// "注册发送user judge传递成功\n"
inline constexpr char kRegUserJudgeOk[] =
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDuser "
    "judge\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n";

// "注册发送user judge传递失败\n"
inline constexpr char kRegUserJudgeFail[] =
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDuser "
    "judge\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n";

// "注册发送relation judge传递成功\n"
inline constexpr char kRegRelationJudgeOk[] =
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDrelation "
    "judge\xB4\xAB\xB5\xDD\xB3\xC9\xB9\xA6\n";

// "注册发送relation judge传递失败\n"
inline constexpr char kRegRelationJudgeFail[] =
    "\xD7\xA2\xB2\xE1\xB7\xA2\xCB\xCDrelation "
    "judge\xB4\xAB\xB5\xDD\xCA\xA7\xB0\xDC\n";

// "对象拥有所有权"
inline constexpr char kUserJudgeName[] =
    "\xB6\xD4\xCF\xF3\xD3\xB5\xD3\xD0\xCB\xF9\xD3\xD0\xC8\xA8";

// "引用带更改通知单"
inline constexpr char kRelationJudgeName[] =
    "\xD2\xFD\xD3\xC3\xB4\xF8\xB8\xFC\xB8\xC4\xCD\xA8\xD6\xAA\xB5\xA5";

// "数据库配置错误"
inline constexpr char kDbConfigError[] =
    "\xCA\xFD\xBE\xDD\xBF\xE2\xC5\xE4\xD6\xC3\xB4\xED\xCE\xF3";

// "(ERP传递)"
inline constexpr char kMailMarker[] = "(ERP\xB4\xAB\xB5\xDD)";

// "直接领料"
inline constexpr char kLlfsDirect[] = "\xD6\xB1\xBD\xD3\xC1\xEC\xC1\xCF";

// "间接领料"
inline constexpr char kLlfsIndirect[] = "\xBC\xE4\xBD\xD3\xC1\xEC\xC1\xCF";

// "入库倒冲"
inline constexpr char kGylxReceiptBackflush[] =
    "\xC8\xEB\xBF\xE2\xB5\xB9\xB3\xE5";

// "虚拟机"
inline constexpr char kGylxVirtual[] = "\xD0\xE9\xC4\xE2\xBB\xFA";

// "直接供应"
inline constexpr char kGylxDirectSupply[] = "\xD6\xB1\xBD\xD3\xB9\xA9\xD3\xA6";

// "工序倒冲"
inline constexpr char kGylxOperationBackflush[] =
    "\xB9\xA4\xD0\xF2\xB5\xB9\xB3\xE5";

// "领用"
inline constexpr char kGylxRequisition[] = "\xC1\xEC\xD3\xC3";

}  // namespace dudiv::gbk

#endif  // DUDIV_TEXT_GBK_TEXTS_H_
