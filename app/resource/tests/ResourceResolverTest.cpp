/*
 * Tests the URL helpers on their own, then ResourceResolver against real files in a temporary
 * folder. The fixture writes several archives with BuildZip, one unpacked page folder and two
 * marker files that must not be served. Each fixture test then builds its own resolver on that
 * folder and compares status, type or body, so files a test adds must be written before its
 * resolver is created or used.
 */
#include "app/resource/ResourceResolver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/resource/tests/ZipBuilder.h"
#include "tests/support/TestSupport.h"

namespace quorvel::resource {
namespace {

namespace fs = std::filesystem;
using zip::testing::BuildZip;

// Copies by range, so the length comes from the body itself and a zero byte would not cut the text
// short.
std::string Body(const Response& r) {
  return std::string(r.body.begin(), r.body.end());
}

TEST(ResourceUrl, ParseBaseUrl) {
  const struct {
    const char* url;
    const char *scheme, *host, *root;
  } cases[] = {
      {"app://quorvel.local/QuorvelDesk/index.html", "app", "quorvel.local", "QuorvelDesk"},
      {"app://quorvel.local/QuorvelDesk", "app", "quorvel.local", ""},
      {"app://quorvel.local", "app", "", ""},
      {"no separator", "", "", ""},
  };
  for (const auto& c : cases) {
    const BaseUrl b = ParseBaseUrl(c.url);
    EXPECT_EQ(b.scheme, c.scheme) << c.url;
    EXPECT_EQ(b.host, c.host) << c.url;
    EXPECT_EQ(b.root, c.root) << c.url;
  }
}

TEST(ResourceUrl, DecodingAndSafety) {
  // The cut falls at whichever of "?" and "#" comes first, so both orders leave the same path.
  EXPECT_EQ(CutQueryAndFragment("app://h/a/b.js?x=1?y#f#g"), "app://h/a/b.js");
  EXPECT_EQ(CutQueryAndFragment("app://h/a/b.js#f?q"), "app://h/a/b.js");
  // Hex digits count in either case, and a malformed escape such as "%zz" or a cut-off "%4" stays
  // as typed instead of failing.
  EXPECT_EQ(PercentDecode("a%20b%2e%2E%5c%zz%4"), "a b..\\%zz%4");
  // Each escape gives one byte, so a three-byte UTF-8 character comes out of three escapes.
  EXPECT_EQ(PercentDecode("%E3%81%82"), "\xE3\x81\x82");

  // Two dots are refused only as a whole segment, so "a..b/c" passes while "a/.." does not, even
  // though the latter would stay inside the folder. The last row passes its length of 3 because a
  // string built from the bare literal would end at the zero byte and test just "a".
  const struct {
    std::string path;
    bool safe;
  } paths[] = {
      {"index.html", true},
      {"js/main.js", true},
      {"", true},
      {"a..b/c", true},
      {"sub/", true},
      {"..", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/..", false},
      {"/etc/passwd", false},
      {"a\\..\\x", false},
      {"C:/x", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& p : paths) EXPECT_EQ(IsSafeResourcePath(p.path), p.safe) << p.path;
}

TEST(ResourceUrl, MimeTypes) {
  EXPECT_EQ(MimeTypeForExtension("html"), "text/html");
  EXPECT_EQ(MimeTypeForExtension("JS"), "text/javascript");
  EXPECT_EQ(MimeTypeForExtension("woff2"), "application/x-font-woff2");
  EXPECT_EQ(MimeTypeForExtension("qqq"), "");
  // A dot in a folder name does not start an extension, and of several dots in the file name the
  // last one counts.
  EXPECT_EQ(GetFileExtension("a.b/c"), "");
  EXPECT_EQ(GetFileExtension("x/y.tar.gz"), "gz");
}

// A program folder with archives "app" (the root) and "Lang", a folder
// variant "site.appres/", a damaged archive, and a secret beside them.
class ResourceResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = temp_.path();
    // An empty `top_` would turn `folder_` into "/bin", so a failed temporary folder has to stop
    // the setup before anything is written.
    ASSERT_FALSE(top_.empty());
    folder_ = top_ + "/bin";
    // Makes "bin", "site.appres" and "sub" in one call; Put creates no folders, so this must come
    // first.
    fs::create_directories(folder_ + "/site.appres/sub");
    // The `true` on index.html stores that entry deflated and the others go in as they are, so the
    // tests read both kinds of entry.
    Put("app.appres", BuildZip({
                          {"index.html", "<p>app index</p>", true},
                          {"js/main.js", "main()"},
                          {"sub/index.html", "sub index"},
                          {"my page.html", "blank"},
                          {"\xE3\x81\x82.html", "kana"},
                          {"font.woff2", "font"},
                          {"data.qqq", "unknown"},
                          {"b.js?x", "query-named"},
                      }));
    Put("Lang.appres", BuildZip({{"x.js", "lang x"}}));
    // Serves the test with the long root, where the first path segment "a" has to pick this
    // archive.
    Put("a.appres", BuildZip({{"b.js", "a b"}}));
    Put("broken.appres", "not an archive at all");
    Put("site.appres/page.html", "site page");
    Put("site.appres/sub/index.html", "site sub");
    Put("site.appres/data.qqq", "site unknown");
    Put("secret.txt", "SECRET");
    // A second marker one level above "bin". "../secret.txt" from the page folder would reach the
    // one in "bin", and "sub/../../../secret.txt" would reach this one, so a climb of either depth
    // would find a real file.
    std::ofstream(top_ + "/secret.txt") << "SECRET";
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before a resolver looks at it. Binary mode keeps archive bytes unchanged.
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Content(const Response& r) { return Body(r); }

  qvtest::TempFolder temp_{"resources"};
  std::string top_, folder_;
};

TEST_F(ResourceResolverTest, ServesArchivesAndFolders) {
  ResourceResolver res(folder_, "app://quorvel.local/app/index.html");
  // Archive names match without regard to case, and a file that does not parse as an archive is
  // not offered at all.
  EXPECT_NE(res.FindArchive("APP"), nullptr);
  EXPECT_EQ(res.FindArchive("broken"), nullptr);

  // A URL ending in "/" gets that folder's index.html. The two data.qqq rows differ: an unknown
  // extension leaves the type empty for an archive entry but gives text/html for a file from the
  // unpacked folder.
  const struct {
    const char* url;
    const char* content;
    const char* mime;
  } cases[] = {
      {"app://quorvel.local/app/index.html", "<p>app index</p>", "text/html"},
      {"app://quorvel.local/app/js/main.js", "main()", "text/javascript"},
      {"app://quorvel.local/js/main.js", "main()", "text/javascript"},  // root segment may be left out
      {"app://quorvel.local/app/sub/", "sub index", "text/html"},
      {"app://quorvel.local/app/", "<p>app index</p>", "text/html"},
      {"app://quorvel.local/app/index.html?a=1?b=2#frag", "<p>app index</p>", "text/html"},
      {"app://quorvel.local/app/my%20page.html", "blank", "text/html"},
      {"app://quorvel.local/app/%E3%81%82.html", "kana", "text/html"},
      {"app://quorvel.local/app/font.woff2", "font", "application/x-font-woff2"},
      {"app://quorvel.local/app/data.qqq", "unknown", ""},
      {"app://quorvel.local/app/b.js%3Fx", "query-named", ""},  // an escaped "?" is part of the name
      // Another host takes the generic split: the first segment names the archive.
      {"app://elsewhere/lang/x.js", "lang x", "text/javascript"},
      {"app://elsewhere/LANG/x.js", "lang x", "text/javascript"},
      {"app://elsewhere/site/page.html", "site page", "text/html"},
      {"app://elsewhere/site/sub/", "site sub", "text/html"},
      {"app://elsewhere/site/data.qqq", "site unknown", "text/html"},
  };
  for (const auto& c : cases) {
    const Response r = res.Resolve(c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(Content(r), c.content) << c.url;
    EXPECT_EQ(r.mimeType, c.mime) << c.url;
  }
}

// The root "elevenchars" has 11 characters and no archive of its own, while "a/b.js" has only 6.
// The first segment then names the archive, a.appres, and "b.js" the entry. "x.js" has no segment
// in front of it that could name an archive, so it answers 404.
TEST_F(ResourceResolverTest, ShortPathsUnderALongRootTakeTheGenericSplit) {
  ResourceResolver res(folder_, "app://quorvel.local/elevenchars/index.html");
  EXPECT_EQ(Body(res.Resolve("app://quorvel.local/a/b.js")), "a b");
  EXPECT_EQ(res.Resolve("app://quorvel.local/x.js").status, 404);
}

TEST_F(ResourceResolverTest, MissingAndHostileRequestsAnswerNotFound) {
  ResourceResolver res(folder_, "app://quorvel.local/app/index.html");
  // Entry names are case-sensitive, so "Index.html" misses although archive names ignore case. The
  // escaped rows show that the path must be judged after decoding: "%2e%2e" and "%5c" look
  // harmless until they become ".." and a backslash.
  const char* urls[] = {
      "app://quorvel.local/app/missing.js",
      "app://quorvel.local/app/Index.html",
      "app://quorvel.local/app/sub",  // a directory entry is not a resource
      "app://elsewhere/site/",        // the folder variant's top folder
      "app://elsewhere/site/missing.html",
      "app://elsewhere/nothing/x.js",
      "app://elsewhere/broken/x.js",
      // Traversal out of the folder variant, in every spelling.
      "app://elsewhere/site/../secret.txt",
      "app://elsewhere/site/%2e%2e/secret.txt",
      "app://elsewhere/site/%2E%2E%2Fsecret.txt",
      "app://elsewhere/site/sub/%2e%2e/%2e%2e/%2e%2e/secret.txt",
      "app://elsewhere/site/..%5csecret.txt",
      "app://elsewhere/site/%5c..%5c..%5csecret.txt",
      "app://elsewhere/site//etc/passwd",
      "app://elsewhere/site/%2fetc%2fpasswd",
      "app://elsewhere/site/page.html%00.png",
      "app://elsewhere/../bin/secret.txt",
      "app://elsewhere/%2e%2e/secret.txt",
      "app://elsewhere/bin%5c..%5csecret/txt",
      "app://quorvel.local/app/..%2f..%2fsecret.txt",
      "no-scheme-at-all",
  };
  for (const char* url : urls) {
    const Response r = res.Resolve(url);
    EXPECT_EQ(r.status, 404) << url;
    EXPECT_EQ(r.statusText, "resource not found.") << url;
    EXPECT_EQ(r.mimeType, "text/html") << url;
    // The 404 page repeats the URL, which holds "secret" in lower case; the marker is in capitals,
    // so this search hits only on file content.
    EXPECT_EQ(Body(r).find("SECRET"), std::string::npos) << url;
  }
}

TEST_F(ResourceResolverTest, LinksInAPagesFolderAnswerNotFound) {
  // Links put in the folder (on the way or at the end, to a file outside or
  // inside it) are never followed.
  fs::create_directories(top_ + "/outside");
  std::ofstream(top_ + "/outside/page.html") << "OUTSIDE";
  fs::create_symlink(top_ + "/secret.txt", folder_ + "/site.appres/secret.html");
  fs::create_symlink(top_ + "/outside", folder_ + "/site.appres/out");
  // A relative target is resolved from the link's own folder, so this link and the next lead to a
  // page and a folder that are served under their real names. Their 404 comes from being links,
  // not from where they point.
  fs::create_symlink("page.html", folder_ + "/site.appres/alias.html");
  fs::create_symlink("sub", folder_ + "/site.appres/subalias");
  ResourceResolver res(folder_, "app://quorvel.local/app/index.html");
  for (const char* url : {"app://elsewhere/site/secret.html", "app://elsewhere/site/out/page.html",
                          "app://elsewhere/site/alias.html", "app://elsewhere/site/subalias/",
                          "app://elsewhere/site/subalias/index.html"}) {
    const Response r = res.Resolve(url);
    EXPECT_EQ(r.status, 404) << url;
  }
  // The real page still loads, so the 404s above are not caused by the whole folder having become
  // unreadable.
  EXPECT_EQ(Content(res.Resolve("app://elsewhere/site/page.html")), "site page");
}

// The query plays no part in finding a resource, yet the page shows the URL in full. Markup in the
// query would therefore become part of the page unless all five characters, < > & and both quotes,
// are escaped.
TEST_F(ResourceResolverTest, NotFoundPageEscapesTheUrl) {
  ResourceResolver res(folder_, "app://quorvel.local/app/index.html");
  const std::string url = "app://quorvel.local/app/x.html?<script>alert(\"1\")</script>&'";
  const Response r = res.Resolve(url);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(
      Body(r),
      "<html><body>resource not found.<br>app://quorvel.local/app/x.html?&lt;script&gt;alert(&quot;1&quot;)"
      "&lt;/script&gt;&amp;&#39;</body></html>");
}

}  // namespace
}  // namespace quorvel::resource
