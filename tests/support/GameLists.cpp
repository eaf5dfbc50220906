/*
 * Generates catalogue XML on demand. Produce appends one element per call to pending_, stepping
 * through the header, each category's open tag, its items and its close tag, and then the closing
 * root tag. Next calls Produce until max bytes are waiting or the list is done, and hands out a
 * slice. MakeGameList and SizeOf drain a stream in 65536-byte pieces. StreamedListReply opens a
 * fresh stream for each body read. ExpectedLabels builds names with the same helpers, so the
 * labels match what is streamed.
 */
#include "support/GameLists.h"

#include <algorithm>
#include <memory>

namespace voztest {

namespace {

std::string CategoryName(const ListRecipe& recipe, int c) {
    return recipe.edition + " category " + std::to_string(c);
}

std::string ItemName(const ListRecipe& recipe, int c, int i) {
    return recipe.edition + " link " + std::to_string(c) + "." + std::to_string(i);
}

}  // namespace

CGameListStream::CGameListStream(ListRecipe recipe) : spec_(std::move(recipe)) {}

bool CGameListStream::AtEnd() const {
    return done_ && taken_ == pending_.size();
}

std::string CGameListStream::Next(std::size_t max) {
    // Dropping the consumed prefix before producing more keeps pending_ near one request's size
    // instead of the whole list.
    while (!done_ && pending_.size() - taken_ < max) {
        if (taken_ > 0) {
            pending_.erase(0, taken_);
            taken_ = 0;
        }
        Produce();
    }
    // Short only once the list is done; an empty piece means the stream is at its end.
    const std::size_t n = std::min(max, pending_.size() - taken_);
    std::string piece = pending_.substr(taken_, n);
    taken_ += n;
    return piece;
}

void CGameListStream::Produce() {
    if (category_ < 0) {
        if (spec_.declaration) {
            pending_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        }
        pending_ += "<" + spec_.documentElement + ">\n";
        if (spec_.time) {
            pending_ += "  <timestamp time=\"" + *spec_.time + "\"/>\n";
        }
        category_ = 0;
        item_ = -1;
        return;
    }
    // With zero categories, the header is followed directly by the closing root tag.
    if (category_ >= spec_.categories) {
        pending_ += "</" + spec_.documentElement + ">\n";
        done_ = true;
        return;
    }
    if (item_ < 0) {
        pending_ += "  <category unid=\"" + std::to_string(category_ + 1) + "\" name=\"" +
                    CategoryName(spec_, category_) + "\" IsSaveState=\"1\" color=\"C00000\">\n";
        item_ = 0;
        return;
    }
    if (item_ < spec_.items) {
        // With 4 items per category, category 1 item 2 gets unid 1000 + 4 + 2 = 1006. Its weblink
        // ends in "1006/" followed by padding 'p' characters.
        const int unid = 1000 + category_ * spec_.items + item_;
        pending_ += "    <Item unid=\"" + std::to_string(unid) + "\" name=\"" +
                    ItemName(spec_, category_, item_) + "\" weblink=\"http://example.com/" +
                    std::to_string(unid) + "/" + std::string(spec_.padding, 'p') + "\"/>\n";
        ++item_;
        return;
    }
    pending_ += "  </category>\n";
    ++category_;
    item_ = -1;
}

std::uint64_t CGameListStream::SizeOf(const ListRecipe& recipe) {
    CGameListStream stream(recipe);
    std::uint64_t size = 0;
    while (!stream.AtEnd()) {
        size += stream.Next(1 << 16).size();
    }
    return size;
}

std::string MakeGameList(const ListRecipe& recipe) {
    CGameListStream stream(recipe);
    std::string all;
    while (!stream.AtEnd()) {
        all += stream.Next(1 << 16);
    }
    return all;
}

Reply ListReply(const ListRecipe& recipe) {
    return Reply::Ok(MakeGameList(recipe), "text/xml");
}

Reply StreamedListReply(const ListRecipe& recipe) {
    GeneratedBody body;
    body.size = CGameListStream::SizeOf(recipe);
    // The recipe is captured by value and each open builds a new stream. The shared_ptr lets
    // copies of the reader share one position.
    body.open = [recipe]() -> BodyReader {
        auto stream = std::make_shared<CGameListStream>(recipe);
        return [stream](std::size_t max) { return stream->Next(max); };
    };
    return Reply::Generated(std::move(body), "text/xml");
}

std::vector<std::string> ExpectedLabels(const ListRecipe& recipe) {
    std::vector<std::string> labels;
    for (int c = 0; c < recipe.categories; ++c) {
        labels.push_back(CategoryName(recipe, c));
        for (int i = 0; i < recipe.items; ++i) {
            labels.push_back(CategoryName(recipe, c) + "/" + ItemName(recipe, c, i));
        }
    }
    return labels;
}

}  // namespace voztest
