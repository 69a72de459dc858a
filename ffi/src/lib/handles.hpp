// What a document handle holds; shared by every export that takes one.
#pragma once

#include "ostrivel/document.hpp"

struct OstrivelDocument {
    ostrivel::Document document;
};
