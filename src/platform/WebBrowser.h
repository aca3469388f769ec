#pragma once

class QUrl;

// Opens a web address in the user's default browser (xdg-open).
namespace WebBrowser
{

// Starts the opener and does not wait for it. Its output goes nowhere: its
// complaints quote the address, which may hold a secret (a board's key).
bool open(const QUrl &url);

} // namespace WebBrowser
