// The catalog a page walk sees, without its output intents.
//
// The reading core's page interpreter reads the catalog's /OutputIntents
// each time it starts a page and, when one names a destination profile,
// builds colour transforms from it for display. With a large profile that
// costs tens of milliseconds per page, for walks (where images are placed,
// which glyphs are used) that never look at a colour. While an
// OutputIntentsHidden lives, fetching the catalog through the table gives a
// copy without /OutputIntents; everything else in it is as it was.
#pragma once

class Dict;
class XRef;

class OutputIntentsHidden {
public:
    // Installs the copy when the catalog has /OutputIntents and its
    // cross-reference entry holds no replacement already.
    explicit OutputIntentsHidden(XRef *xref);
    // Puts the input's own catalog back (unless the table was rebuilt in the
    // meantime, which drops the copy by itself).
    ~OutputIntentsHidden();
    OutputIntentsHidden(const OutputIntentsHidden &) = delete;
    OutputIntentsHidden &operator=(const OutputIntentsHidden &) = delete;

    // Whether the copy was installed.
    bool Active() const { return dict_ != nullptr; }

private:
    XRef *xref_;
    int num_ = 0;
    Dict *dict_ = nullptr; // the copy the entry holds (owned by the entry)
};
