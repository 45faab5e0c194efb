/*
 * Keeps one Services copy, which SetServices replaces whole and services() lends out.
 */
#include "ui/webview/module.h"

namespace bexlune::ui::webview {

namespace {
Services current;
}  // namespace

const Services& services() { return current; }
void SetServices(const Services& s) { current = s; }

}  // namespace bexlune::ui::webview
