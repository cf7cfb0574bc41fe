#include "query/FailureReason.h"

#include <array>

namespace corvanta {

namespace {

struct TransportEntry {
    TransportFailure failure;
    ErrorKind kind;
    int number;
    const char* code;    // the kept reason after the number
    const char* earlier; // the text an earlier version kept, whole
};

// One entry a failure, in TransportFailure's order.
constexpr std::array<TransportEntry, 16> kTransport = {{
    {TransportFailure::NoPlatform, ErrorKind::NoNetworkSupport, 700, "no-network-support",
     "700 当前系统不支持网络请求!"},
    {TransportFailure::BadUrl, ErrorKind::BadRequestAddress, 701, "bad-address",
     "701 解析URL地址失败!"},
    {TransportFailure::NoSession, ErrorKind::SessionFailed, 702, "no-session",
     "702 创建网络会话失败!"},
    {TransportFailure::NoRequest, ErrorKind::RequestSetupFailed, 704, "request-setup",
     "704 创建网络请求失败!"},
    {TransportFailure::NoTimeouts, ErrorKind::TimeoutSetupFailed, 705, "timeout-setup",
     "705 设置超时时间失败!"},
    {TransportFailure::NoCredentials, ErrorKind::CredentialsFailed, 707, "credentials",
     "707 设置代理凭证失败!"},
    {TransportFailure::BadHeaders, ErrorKind::HeadersFailed, 710, "headers", "710 设置协议头失败!"},
    {TransportFailure::SendFailed, ErrorKind::SendFailed, 711, "send-failed", "711 发送请求失败!"},
    {TransportFailure::NoResponse, ErrorKind::NoAnswer, 712, "no-answer", "712 服务器未响应!"},
    {TransportFailure::ReadFailed, ErrorKind::AnswerReadFailed, 713, "read-failed",
     "713 读取数据失败!"},
    {TransportFailure::Cancelled, ErrorKind::RequestCancelled, 714, "cancelled", "714 请求已取消!"},
    {TransportFailure::TooLarge, ErrorKind::AnswerTooLarge, 715, "too-large", "715 响应数据过大!"},
    {TransportFailure::RedirectToHttp, ErrorKind::RedirectToHttp, 716, "redirect-to-http",
     "716 重定向被拒绝：不从 https 转到 http!"},
    {TransportFailure::RedirectElsewhere, ErrorKind::RedirectElsewhere, 716, "redirect-elsewhere",
     "716 重定向被拒绝：目标不是 http/https 地址!"},
    {TransportFailure::Certificate, ErrorKind::CertificateUntrusted, 717, "certificate",
     "717 服务器证书不受信任!"},
    {TransportFailure::Deadline, ErrorKind::DeadlinePassed, 718, "deadline", "718 请求超过总时限!"},
}};

constexpr bool transportTableInOrder() {
    int expected = static_cast<int>(TransportFailure::NoPlatform);
    for (const TransportEntry& entry : kTransport)
        if (static_cast<int>(entry.failure) != expected++ || !isTransportError(entry.kind))
            return false;
    return expected == static_cast<int>(TransportFailure::Deadline) + 1;
}
static_assert(transportTableInOrder(), "kTransport names every failure once, in order");

const TransportEntry* entryOf(ErrorKind kind) {
    for (const TransportEntry& entry : kTransport)
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

std::string keptText(const TransportEntry& entry) {
    return std::to_string(entry.number) + " " + entry.code;
}

} // namespace

Error transportError(TransportFailure failure) {
    for (const TransportEntry& entry : kTransport)
        if (entry.failure == failure)
            return Error{entry.kind, {}, {}};
    return {};
}

int transportNumber(ErrorKind kind) {
    const TransportEntry* entry = entryOf(kind);
    return entry != nullptr ? entry->number : 0;
}

Error headerLineError(HeaderLineProblem problem, std::size_t number, std::string subject) {
    ErrorKind kind = ErrorKind::None;
    switch (problem) {
    case HeaderLineProblem::None:
        return {};
    case HeaderLineProblem::LineBreak:
        kind = ErrorKind::HeaderLineBreak;
        break;
    case HeaderLineProblem::NotNameValue:
        kind = ErrorKind::HeaderNotNameValue;
        break;
    case HeaderLineProblem::NoName:
        kind = ErrorKind::HeaderWithoutName;
        break;
    case HeaderLineProblem::BadName:
        kind = ErrorKind::HeaderBadName;
        break;
    case HeaderLineProblem::FramingName:
        kind = ErrorKind::HeaderSetByProgram;
        break;
    }
    return Error{kind, std::move(subject), std::to_string(number)};
}

std::string keptReason(const Error& error) {
    const TransportEntry* entry = entryOf(error.kind);
    return entry != nullptr ? keptText(*entry) : std::string();
}

Error reasonError(const std::string& reason) {
    // An earlier version kept a request its run's pacing held back as its own text.
    if (reason == "714 查询已取消")
        return Error{ErrorKind::RequestCancelled, {}, {}};
    for (const TransportEntry& entry : kTransport)
        if (reason == keptText(entry) || reason == entry.earlier)
            return Error{entry.kind, {}, {}};
    return {};
}

} // namespace corvanta
