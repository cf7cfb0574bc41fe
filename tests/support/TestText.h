#pragma once

// Texts several suites use: the demo account's cookie, a Chinese word in UTF-8 and in
// GB18030, the replacement character, the rows' marks, and a raw HTTP answer for a
// scripted server.

#include <string>
#include <string_view>

namespace corvanta {

inline const std::string kCookie = "BDUSS=corvanta-demo";
inline const std::string kChina = "\xE4\xB8\xAD\xE5\x9B\xBD"; // 中国
inline const std::string kGbkChina = "\xD6\xD0\xB9\xFA";      // 中国 in GB18030
inline const std::string kGbkShiLi = "\xCA\xBE\xC0\xFD";      // 示例 in GB18030
inline const std::string kReplacement = "\xEF\xBF\xBD";       // U+FFFD

// The marks a row's figures hold when it has none.
inline const std::string kFailed = "\xE5\xA4\xB1\xE8\xB4\xA5";                          // 失败
inline const std::string kBlocked = "\xE8\xAF\xB7\xE6\xB1\x82\xE5\x8F\x97\xE9\x99\x90"; // 请求受限
inline const std::string kNotQueried = "\xE6\x9C\xAA\xE6\x9F\xA5\xE8\xAF\xA2";          // 未查询
inline const std::string kNotIndexed = "\xE6\x9C\xAA\xE6\x94\xB6\xE5\xBD\x95";          // 未收录

// A 200 answer carrying `body`, with `extraLines` ("Name: value\r\n" each) among its headers.
inline std::string okAnswer(std::string_view body, std::string_view extraLines = "") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           std::string(extraLines) + "\r\n" + std::string(body);
}

} // namespace corvanta
