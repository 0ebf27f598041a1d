/*
 * Drives FilePreviewer::readFile through the PreviewTest fixture inside a temporary home. It
 * checks which requests are refused and which come back as missing, folder, text, binary or
 * unreadable, and how folders are listed, text is cut and highlight lines are passed on.
 * expectOutcome checks the fields that each class of answer shares. Each test writes its files
 * first, then reads them and compares path, file name, size, MIME type and content. Requests are
 * judged after decoding, normalising and following links, so a case names the path the answer
 * should report when it differs from the request.
 */
#include "preview_fixture.hpp"

#include <sys/stat.h>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
using protocol::MacFilePreview;
using testsupport::writeFile;

// The exact refusal text; a refusal is told apart from every other error only by comparing
// errorMessage with it.
constexpr const char* refusal = "Accès refusé par sécurité pour ce chemin.";

// Classes of answer that expectOutcome can check; folder and text require no error message, while
// refused, missing, binary and unreadable carry one.
enum class Outcome { refused, missing, folder, text, binary, unreadable };

// Checks the fields that every answer of an outcome shares.
void expectOutcome(const MacFilePreview& preview, Outcome outcome, const std::string& label) {
    // Tags every failure below with the request, so the table-driven loop shows which row failed.
    SCOPED_TRACE(label);
    // No outcome handled here is an image, so every answer must keep the image flag off and carry
    // no encoded bytes.
    EXPECT_FALSE(preview.isImage);
    EXPECT_EQ(preview.base64Data, std::nullopt);
    switch (outcome) {
    case Outcome::refused:
        EXPECT_EQ(preview.errorMessage, refusal);
        EXPECT_EQ(preview.sizeBytes, 0);
        EXPECT_EQ(preview.textContent, std::nullopt);
        break;
    case Outcome::missing:
        // The message ends with the answer's own file name, so a wrong fileName also fails here.
        EXPECT_EQ(preview.errorMessage, "Fichier introuvable sur le Mac : " + preview.fileName);
        EXPECT_EQ(preview.sizeBytes, 0);
        break;
    case Outcome::folder:
        EXPECT_EQ(preview.errorMessage, std::nullopt);
        ASSERT_TRUE(preview.textContent);
        // A listing starts with a heading naming the reported path and a blank line;
        // ListsTheFirst80NamesInCodePointOrder checks the names that follow.
        EXPECT_TRUE(preview.textContent->starts_with("Dossier : " + preview.path + "\n\n"));
        break;
    case Outcome::text:
        EXPECT_EQ(preview.errorMessage, std::nullopt);
        // Only presence is checked, so an empty text passes; the reading tests check the content
        // itself.
        EXPECT_TRUE(preview.textContent);
        break;
    case Outcome::binary:
        EXPECT_EQ(preview.mimeType, "application/octet-stream");
        // Only the prefix is fixed, because the message goes on with the extension, as blob.BIN
        // giving "(.bin)." shows.
        EXPECT_TRUE(preview.errorMessage &&
                    preview.errorMessage->starts_with("Fichier binaire non prévisualisable (."));
        break;
    case Outcome::unreadable:
        EXPECT_EQ(preview.errorMessage, "Impossible de lire ce fichier.");
        EXPECT_EQ(preview.sizeBytes, 0);
        break;
    }
}

TEST_F(PreviewTest, JudgesEachPathByWhereItLands) {
    // This lies outside the workspaces root, yet the table expects it to list as a folder, so it
    // is reachable apart from that root.
    const fs::path brain = home() / ".gemini/antigravity/brain";
    writeFile(work() / "notes.md", "# Notes\n");
    writeFile(work() / "README", "plain\n");
    // .env and .ENV.local are refused below while .envrc and prod.env are read, so the rule
    // matches this name and its dotted variants in any letter case, not every name containing env.
    writeFile(work() / ".env", "SECRET=1\n");
    writeFile(work() / "app/.ENV.local", "SECRET=1\n");
    writeFile(work() / ".envrc", "use nix\n");
    writeFile(work() / "prod.env", "A=1\n");
    // It sits inside work but is refused by name, whatever the letter case.
    writeFile(work() / "Bridge-Config.JSON", "{}\n");
    // A NUL at byte 2 makes this binary, unlike nul-late.txt in the reading test.
    writeFile(work() / "data.dat", std::string("\x01\x02\0\x03", 4));
    writeFile(work() / "sub/inner.txt", "inner\n");
    // The folder name starts with the root's name "work", so a plain string prefix must not count
    // as being inside.
    writeFile(home() / "work-other/x.txt", "sibling\n");
    writeFile(home() / "private/secret.txt", "secret\n");
    writeFile(home() / ".ssh/id_ed25519", "key\n");
    // It is inside the allowed tmp folder but refused by its name, while scratch.txt beside it is
    // read.
    writeFile(home() / "tmp/krb5cc_1000", "ticket\n");
    writeFile(home() / "tmp/scratch.txt", "scratch\n");
    writeFile(brain / "conv/plan.md", "plan\n");
    // A link from work to outside: refused, and reported under its target's path.
    fs::create_symlink(home() / "private/secret.txt", work() / "link-out.txt");
    fs::create_symlink(work() / "notes.md", work() / "link-in.md");
    // The target never exists, so the link reads as missing rather than refused.
    fs::create_symlink(work() / "gone.txt", work() / "dangling.txt");
    // A FIFO named like a text file is expected to be unreadable, and the loop only finishes if
    // that read does not wait for a writer; a failing mkfifo ends the test at once.
    ASSERT_EQ(::mkfifo((work() / "pipe.txt").c_str(), 0600), 0);
    const std::string w = work().string();
    const std::string h = home().string();

    // Each row holds the request as sent, the expected class, and the path to report when
    // decoding, normalising or a link changes it.
    const struct {
        std::string request;
        Outcome outcome;
        std::string path; // empty: the request itself
    } cases[] = {
        {w + "/notes.md", Outcome::text, ""},
        {w + "/README", Outcome::text, ""},
        {w + "/./sub//inner.txt", Outcome::text, w + "/sub/inner.txt"},
        {"~/work/notes.md", Outcome::text, w + "/notes.md"},
        {"%7E/work/notes.md", Outcome::text, w + "/notes.md"},  // a percent-encoded tilde
        {w + "/100%25.txt", Outcome::missing, w + "/100%.txt"}, // decoded before the lookup
        {w + "/50%zz.txt", Outcome::missing, w + "/50%zz.txt"}, // not an escape: kept as sent
        {w + "/missing.txt", Outcome::missing, ""},
        {w + "/dangling.txt", Outcome::missing, ""},
        {w, Outcome::folder, ""},
        {w + "/", Outcome::folder, w},
        {brain.string(), Outcome::folder, ""},
        {h + "/tmp/scratch.txt", Outcome::text, ""},
        {w + "/link-in.md", Outcome::text, w + "/notes.md"},
        {w + "/.envrc", Outcome::text, ""},
        {w + "/prod.env", Outcome::text, ""},
        {w + "/data.dat", Outcome::binary, ""},
        {w + "/pipe.txt", Outcome::unreadable, ""},
        {w + "/link-out.txt", Outcome::refused, h + "/private/secret.txt"},
        {w + "/.env", Outcome::refused, ""},
        {w + "/app/.ENV.local", Outcome::refused, ""},
        {w + "/Bridge-Config.JSON", Outcome::refused, ""},
        {w + "/../.ssh/id_ed25519", Outcome::refused, h + "/.ssh/id_ed25519"},
        {w + "/../private/secret.txt", Outcome::refused, h + "/private/secret.txt"},
        {h + "/work-other/x.txt", Outcome::refused, ""},
        {h, Outcome::refused, ""},
        {"/", Outcome::refused, ""},
        {"/etc/hostname", Outcome::refused, ""},
        {h + "/tmp/krb5cc_1000", Outcome::refused, ""},
        {w + std::string("/notes.md\0.txt", 14), Outcome::refused, ""},
        {w + "/notes.md%00.txt", Outcome::refused, ""},
    };
    for (const auto& c : cases) {
        const MacFilePreview preview = read(c.request);
        // An empty path column means the request comes back unchanged; for example, w + "/README"
        // is expected as sent.
        const std::string expectedPath = c.path.empty() ? c.request : c.path;
        expectOutcome(preview, c.outcome, c.request);
        // Requests with a NUL byte, raw or as %00, are checked for refusal only; their reported
        // path and name are left unchecked.
        if (c.request.find('\0') == std::string::npos && c.request.find("%00") == std::string::npos) {
            EXPECT_EQ(preview.path, expectedPath) << c.request;
            // The expected name is the last component, except for the root, whose filesystem
            // filename is empty, so "/" is expected instead.
            EXPECT_EQ(preview.fileName,
                      expectedPath == "/" ? "/" : fs::path(expectedPath).filename().string())
                << c.request;
        }
    }
}

// A session folder widens access only when it lies strictly inside the home; the home itself, "/",
// an empty string and a folder outside the home are listed but grant nothing.
TEST_F(PreviewTest, SessionFoldersInsideTheHomeFolderWidenThePreview) {
    writeFile(home() / "project/a.txt", "a\n");
    writeFile(home() / "elsewhere/b.txt", "b\n");
    const std::string project = (home() / "project/a.txt").string();
    // Refused while no session folders are set, since project lies outside work.
    EXPECT_EQ(read(project).errorMessage, refusal);

    scope.sessionFolders = {(home() / "project").string(), home().string(), "/", "", "/srv/outside"};
    EXPECT_EQ(read(project).textContent, "a\n");
    EXPECT_EQ(read((home() / "elsewhere/b.txt").string()).errorMessage, refusal);
    EXPECT_EQ(read("/srv/outside/x").errorMessage, refusal);
}

// With the whole home as the workspaces root, the table lists credential, history, browser and
// keyring places under home that stay refused.
TEST_F(PreviewTest, AHomeRootStillRefusesTheDeniedLocations) {
    scope.workspacesRoot = home().string();
    fs::create_directories(home() / "dotfiles/gnupg");
    writeFile(home() / "dotfiles/gnupg/private.key", "key\n");
    // .gnupg is a link to an ordinary folder, so the last row checks that the denial reaches the
    // link's target.
    fs::create_directory_symlink(home() / "dotfiles/gnupg", home() / ".gnupg");
    const struct {
        const char* relative;
        bool refused;
    } cases[] = {
        {"notes.txt", false},
        {".sshx/notes.txt", false},
        {".ssh", true},
        {".ssh/id_rsa", true},
        {".aws/credentials", true},
        {".config/gh/hosts.yml", true},
        {".bash_history", true},
        {".local/share/keyrings/login.keyring", true},
        {".mozilla/firefox/profiles.ini", true},
        {".config/google-chrome/Default/Cookies", true},
        {".cargo/credentials.toml", true},
        {".local/share/fish/fish_history", true},
        {".local/share/Tidewell/hidden-sessions.json", true},
        {".gnupg/private.key", true},
        // The target of a denied location that is a link is denied too.
        {"dotfiles/gnupg/private.key", true},
    };
    for (const auto& c : cases) {
        // Only allowed paths get a file; most refused ones do not exist, so those refusals cannot
        // depend on the file being there.
        if (!c.refused) {
            writeFile(home() / c.relative, "x\n");
        }
        const MacFilePreview preview = read((home() / c.relative).string());
        // An allowed path passes with any answer except the refusal; .sshx passing shows that .ssh
        // is matched as a whole component.
        EXPECT_EQ(preview.errorMessage == refusal, c.refused) << c.relative;
    }
}

// With "/" as the root, only the root folder itself is readable, much as isInside("/etc", "/") is
// false in preview_path_test.
TEST_F(PreviewTest, ARootOfSlashAllowsOnlyItself) {
    scope.workspacesRoot = "/";
    expectOutcome(read("/"), Outcome::folder, "/");
    EXPECT_EQ(read("/").fileName, "/");
    EXPECT_EQ(read("/etc/hostname").errorMessage, refusal);
}

// Builds 203 entries to check byte order (dot, then capitals, then lower case) and the cut at 80
// names.
TEST_F(PreviewTest, ListsTheFirst80NamesInCodePointOrder) {
    for (int i = 0; i < 200; ++i) {
        char name[16];
        // Zero-padded names make byte order match number order: f000 up to f199.
        std::snprintf(name, sizeof name, "f%03d", i);
        writeFile(work() / "many" / name, "");
    }
    writeFile(work() / "many/.hidden", "");
    writeFile(work() / "many/Zeta", "");
    // A subfolder is listed by its bare name, with no trailing marker, among the files.
    fs::create_directories(work() / "many/Alpha");
    const MacFilePreview preview = read((work() / "many").string());
    ASSERT_TRUE(preview.textContent);
    const std::string heading = "Dossier : " + (work() / "many").string() + "\n\n";
    const std::string names = preview.textContent->substr(heading.size());
    // '.' sorts before capitals and capitals before lower case, so 3 extra names plus f000 to f076
    // make 80.
    EXPECT_TRUE(names.starts_with(".hidden\nAlpha\nZeta\nf000\nf001\n")) << names.substr(0, 60);
    EXPECT_TRUE(names.ends_with("\nf076"));
    // 80 names joined with no trailing newline give 79 separators.
    EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 79);
    // Size counts the listed names without the heading.
    EXPECT_EQ(preview.sizeBytes, static_cast<std::int64_t>(names.size()));
    EXPECT_EQ(preview.mimeType, "text/plain");

    // An empty folder yields only the heading, with size 0.
    fs::create_directories(work() / "empty");
    const MacFilePreview empty = read((work() / "empty").string());
    EXPECT_EQ(empty.textContent, "Dossier : " + (work() / "empty").string() + "\n\n");
    EXPECT_EQ(empty.sizeBytes, 0);
}

TEST_F(PreviewTest, ReadsTextUpTo600KiBWithoutSplittingACharacter) {
    // Text appended after a cut; the cases below expect it only when bytes were dropped.
    const std::string notice = "\n\n… (fichier tronqué à 600 Ko pour l'aperçu mobile)";
    // Exactly maxTextBytes bytes are returned whole, with no notice.
    const std::string exact(FilePreviewer::maxTextBytes, 'a');
    writeFile(work() / "exact.txt", exact);
    writeFile(work() / "over.txt", exact + "b");
    // "é" (two bytes) straddles the bound: its first byte is the last one read.
    const std::string straddling = std::string(FilePreviewer::maxTextBytes - 1, 'a') + "\xC3\xA9" + "tail";
    writeFile(work() / "straddling.txt", straddling);
    // Latin-1 bytes that are not valid UTF-8 are expected back converted to UTF-8, while the size
    // stays the 11 bytes on disk.
    writeFile(work() / "latin1.txt", "caf\xE9 cr\xE8me\n");
    writeFile(work() / "empty.txt", "");
    // The NUL comes after 9000 plain bytes and is kept in the text, while data.dat's NUL at byte 2
    // makes it binary, so where the NUL sits decides.
    writeFile(work() / "nul-late.txt", std::string(9000, 'a') + std::string(1, '\0'));

    const struct {
        const char* name;
        std::string text;
        std::int64_t size;
    } cases[] = {
        {"exact.txt", exact, static_cast<std::int64_t>(exact.size())},
        {"over.txt", exact + notice, static_cast<std::int64_t>(exact.size() + 1)},
        {"straddling.txt", std::string(FilePreviewer::maxTextBytes - 1, 'a') + notice,
         static_cast<std::int64_t>(straddling.size())},
        {"latin1.txt", "caf\xC3\xA9 cr\xC3\xA8me\n", 11},
        {"empty.txt", "", 0},
        {"nul-late.txt", std::string(9000, 'a') + std::string(1, '\0'), 9001}, // past the first block
    };
    for (const auto& c : cases) {
        const MacFilePreview preview = read((work() / c.name).string());
        EXPECT_EQ(preview.textContent, c.text) << c.name;
        // sizeBytes is the file length, not the returned text: straddling.txt reports all its
        // bytes although the half character and the tail are dropped.
        EXPECT_EQ(preview.sizeBytes, c.size) << c.name;
        EXPECT_EQ(preview.mimeType, "text/plain") << c.name;
        EXPECT_EQ(preview.errorMessage, std::nullopt) << c.name;
    }
    writeFile(work() / "Notes.MarkDown", "# x\n");
    // The extension matches in any case: .MarkDown gives text/markdown.
    EXPECT_EQ(read((work() / "Notes.MarkDown").string()).mimeType, "text/markdown");
    // Two NULs under an upper-case extension: binary, with the extension lower-cased in the
    // message and the real size of 2 reported.
    writeFile(work() / "blob.BIN", std::string("\0\0", 2));
    EXPECT_EQ(read((work() / "blob.BIN").string()).errorMessage,
              "Fichier binaire non prévisualisable (.bin).");
    EXPECT_EQ(read((work() / "blob.BIN").string()).sizeBytes, 2);
}

// Lines are copied into the answer with no range check; a missing end takes the start's value,
// while a missing start stays missing.
TEST_F(PreviewTest, PassesTheHighlightRangeOnUnchecked) {
    writeFile(work() / "code.cpp", "int main() {}\n");
    const std::string path = (work() / "code.cpp").string();
    const struct {
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> end;
        std::optional<std::int64_t> shownStart;
        std::optional<std::int64_t> shownEnd;
    } cases[] = {
        {10, std::nullopt, 10, 10},
        {std::nullopt, 12, std::nullopt, 12},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {-5, 900000, -5, 900000},
    };
    for (const auto& c : cases) {
        const MacFilePreview preview = read(path, c.start, c.end);
        EXPECT_EQ(preview.highlightStartLine, c.shownStart);
        EXPECT_EQ(preview.highlightEndLine, c.shownEnd);
        EXPECT_EQ(preview.textContent, "int main() {}\n");
    }
    // Not on a refusal.
    EXPECT_EQ(read((home() / "outside.txt").string(), 1, 2).highlightStartLine, std::nullopt);
}

} // namespace
} // namespace oriel::hub::testing
