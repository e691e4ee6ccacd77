// The file dialogs that browser mode asks of the page: the event a command's
// dialog sends, the answers the page may give, the cancels, and the folder
// listing the page's dialog shows.
#include "platform/page_dialogs.hpp"
#include "platform/event_streams.hpp"
#include "support/test_support.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

using namespace tarn;
using namespace tarn::testing;
using Kind = DialogRequest::Kind;
using Answer = std::optional<std::vector<std::string>>;

namespace {

class PageDialogsTest : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    start = home() / "start";
    fs::create_directories(start);
    // Long enough that no dialog here runs out of it unless a test wants it to.
    connect(std::make_unique<PageDialogs>(start.string(), std::chrono::minutes(2)));
  }

  void connect(std::unique_ptr<PageDialogs> service) {
    dialogs = std::move(service);
    dialogs->connect(
        [this](std::string_view name, const OJson& payload, const PageDialogs::Reached& reached) {
          if (sending) sending(name);
          std::vector<PageDialogs::StreamId> ids;
          {
            std::lock_guard lock(mu);
            ids = streams;
          }
          if (reached) reached(ids);
          {
            std::lock_guard lock(mu);
            sent.emplace_back(std::string(name), payload);
            cv.notify_all();
          }
          if (delivered) delivered(name, payload);
        },
        loop_thread);
  }
  void set_streams(std::vector<PageDialogs::StreamId> ids) {
    std::lock_guard lock(mu);
    streams = std::move(ids);
  }

  // The payload of the `n`-th event called `name` (from 0), once it is sent.
  OJson event(std::string_view name, std::size_t n = 0) {
    std::unique_lock lock(mu);
    OJson found;
    const bool seen = cv.wait_for(lock, std::chrono::seconds(30), [&] {
      std::size_t k = 0;
      for (const auto& [ev, payload] : sent)
        if (ev == name && k++ == n) {
          found = payload;
          return true;
        }
      return false;
    });
    EXPECT_TRUE(seen) << name;
    return found;
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mu);
    std::size_t k = 0;
    for (const auto& e : sent) k += e.first == name;
    return k;
  }

  std::future<Answer> ask(DialogRequest request) {
    return std::async(std::launch::async, [this, request] { return dialogs->run(request); });
  }
  static Answer get(std::future<Answer>& f) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return f.get();
  }
  static OJson paths(std::initializer_list<fs::path> list) {
    OJson out = OJson::array();
    for (const auto& p : list) out.push_back(p.string());
    return out;
  }

  fs::path start;
  std::unique_ptr<PageDialogs> dialogs;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, OJson>> sent;
  std::vector<PageDialogs::StreamId> streams{1};
  // What the pages do once an event reached them, before the send is back.
  std::function<void(std::string_view, const OJson&)> delivered;
  // What happens to the streams while an event is on its way to them.
  std::function<void(std::string_view)> sending;
  std::thread::id loop_thread;
};

}  // namespace

TEST_F(PageDialogsTest, TheCommandWaitsForThePagesAnswer) {
  fs::create_directories(home() / "out");
  auto pending = ask({Kind::SaveFile, "Proje çıktısını kaydet", {{"xlsx", {"xlsx"}}}, "Moda Konut.xlsx"});
  OJson request = event("file-dialog");
  EXPECT_EQ(request["kind"], "save_file");
  EXPECT_EQ(request["title"], "Proje çıktısını kaydet");
  EXPECT_EQ(request["filters"], OJson::parse(R"([{"label":"xlsx","extensions":["xlsx"]}])"));
  EXPECT_EQ(request["suggested_name"], "Moda Konut.xlsx");
  EXPECT_EQ(request["start_dir"], start.string());
  EXPECT_TRUE(request["home_dir"].is_string());
  const std::string id = request["id"];

  // A path in its plain form, as a native dialog gives it.
  ASSERT_TRUE(dialogs->answer(id, paths({home() / "out" / "." / "x" / ".." / "Moda Konut.xlsx"})));
  EXPECT_EQ(get(pending), Answer(std::vector{(home() / "out" / "Moda Konut.xlsx").string()}));
  EXPECT_EQ(event("file-dialog-closed")["id"], id);
  // Answered once: a second answer finds no dialog.
  EXPECT_EQ(dialogs->answer(id, OJson(nullptr)).error(), "Bu pencere artık açık değil.");

  // The next dialog opens where the last choice was made.
  auto next = ask({Kind::PickFolder, "Klasör", {}, {}});
  EXPECT_EQ(event("file-dialog", 1)["start_dir"], (home() / "out").string());
  ASSERT_TRUE(dialogs->answer(event("file-dialog", 1)["id"].get<std::string>(), OJson(nullptr)));
  EXPECT_EQ(get(next), std::nullopt);
}

TEST_F(PageDialogsTest, AnswersThatDoNotFitTheKindAreRefusedAndTheDialogStaysOpen) {
  const fs::path dir = home() / "d";
  write_text(dir / "a.png", "a");
  write_text(dir / "b.png", "b");
  struct Case {
    Kind kind;
    OJson answer;
    std::string refusal;
  };
  const std::string missing = (dir / "yok.png").string();
  const std::vector<Case> cases = {
      {Kind::PickFolder, paths({dir / "a.png"}), "Bu bir dosya; bir klasör seçin."},
      {Kind::PickFolder, paths({dir / "yok"}), "Böyle bir klasör yok: " + (dir / "yok").string()},
      {Kind::PickFile, paths({dir}), "Bu bir klasör; bir dosya seçin."},
      {Kind::PickFile, paths({dir / "yok.png"}), "Böyle bir dosya yok: " + missing},
      {Kind::PickFile, paths({dir / "a.png", dir / "b.png"}), "Yalnızca bir yol seçilebilir."},
      {Kind::PickFiles, paths({dir / "a.png", dir / "yok.png"}), "Böyle bir dosya yok: " + missing},
      {Kind::PickFiles, OJson::array(), "Yol geçersiz."},
      {Kind::SaveFile, paths({dir}), "Bu bir klasör; kaydetmek için bir dosya adı yazın."},
      {Kind::SaveFile, paths({dir / "yok" / "x.pdf"}), "Kaydedilecek klasör yok: " + (dir / "yok").string()},
      {Kind::SaveFile, OJson::array({"x.pdf"}), "Tam bir yol yazın (/ ile başlayan)."},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    auto pending = ask({c.kind, "t", {}, {}});
    const std::string id = event("file-dialog", n++)["id"];
    auto refused = dialogs->answer(id, c.answer);
    ASSERT_FALSE(refused) << c.answer;
    EXPECT_EQ(refused.error(), c.refusal);
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "still open";
    EXPECT_EQ(dialogs->answer("d999", OJson(nullptr)).error(), "Bu pencere artık açık değil.");
    ASSERT_TRUE(dialogs->answer(id, OJson(nullptr)));
    EXPECT_EQ(get(pending), std::nullopt);
  }
  // Several files, each a regular file (a link to one counts).
  fs::create_symlink(dir / "b.png", dir / "c.png");
  auto several = ask({Kind::PickFiles, "t", {}, {}});
  ASSERT_TRUE(dialogs->answer(event("file-dialog", n)["id"].get<std::string>(), paths({dir / "a.png", dir / "c.png"})));
  EXPECT_EQ(get(several), Answer(std::vector{(dir / "a.png").string(), (dir / "c.png").string()}));
}

// Two pages answer one dialog at the same moment (or one answers while the
// other cancels): exactly one is told its answer was taken, and it is the
// one the command got; the other is told the dialog is no longer open.
TEST_F(PageDialogsTest, OfTwoAnswersAtOnceOnlyTheOneTheCommandGetsIsTaken) {
  const fs::path a = start / "a.txt";
  const fs::path b = start / "b.txt";
  write_text(a, "a");
  write_text(b, "b");
  const std::vector<std::pair<OJson, OJson>> pairs = {
      {paths({a}), paths({b})}, {OJson(nullptr), OJson(nullptr)}, {paths({a}), OJson(nullptr)}};
  std::size_t n = 0;
  for (int round = 0; round < 600; ++round) {
    const auto& [first, second] = pairs[round % pairs.size()];
    auto pending = ask({Kind::PickFile, "t", {}, {}});
    const std::string id = event("file-dialog", n++)["id"];
    std::atomic<int> waiting{2};
    auto answer_together = [&](const OJson& answer) {
      return std::async(std::launch::async, [&, answer] {
        --waiting;
        while (waiting.load() > 0) std::this_thread::yield();
        return dialogs->answer(id, answer);
      });
    };
    auto one = answer_together(first);
    auto other = answer_together(second);
    const Result<void> one_result = one.get();
    const Result<void> other_result = other.get();
    const Answer got = get(pending);
    ASSERT_NE(one_result.has_value(), other_result.has_value()) << "round " << round;
    const Result<void>& refused = one_result ? other_result : one_result;
    EXPECT_EQ(refused.error(), "Bu pencere artık açık değil.");
    const OJson& taken = one_result ? first : second;
    if (taken.is_null()) {
      EXPECT_EQ(got, std::nullopt) << "round " << round;
    } else {
      ASSERT_TRUE(got.has_value()) << "round " << round;
      EXPECT_EQ(OJson(*got), taken) << "round " << round;
    }
  }
}

TEST_F(PageDialogsTest, CancelledWhenNoPageCanAnswer) {
  // No page listens: cancelled at once.
  set_streams({});
  auto unheard = ask({Kind::PickFile, "t", {}, {}});
  EXPECT_EQ(get(unheard), std::nullopt);
  EXPECT_EQ(event("file-dialog-closed")["id"], event("file-dialog")["id"]);

  // The last page goes away while the dialog is open.
  set_streams({1});
  auto open = ask({Kind::PickFile, "t", {}, {}});
  event("file-dialog", 1);
  dialogs->stream_ended(7, 1);
  EXPECT_EQ(open.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  dialogs->stream_ended(9, 0);
  EXPECT_EQ(get(open), std::nullopt);

  // A second dialog while one is open is cancelled at once; the first goes on.
  auto first = ask({Kind::PickFolder, "t", {}, {}});
  const std::string id = event("file-dialog", 2)["id"];
  auto second = ask({Kind::PickFolder, "t2", {}, {}});
  EXPECT_EQ(get(second), std::nullopt);
  EXPECT_EQ(count("file-dialog"), 3u);
  ASSERT_TRUE(dialogs->answer(id, paths({start})));
  EXPECT_EQ(get(first), Answer(std::vector{start.string()}));

  // The shell ends: the open dialog and every later one are cancelled.
  auto ending = ask({Kind::PickFolder, "t", {}, {}});
  event("file-dialog", 3);
  dialogs->close();
  EXPECT_EQ(get(ending), std::nullopt);
  auto after = ask({Kind::PickFolder, "t", {}, {}});
  EXPECT_EQ(get(after), std::nullopt);
  EXPECT_EQ(count("file-dialog"), 4u);
}

// A browser killed while its page shows a dialog, then the address opened
// in a new one: the old stream ends while the new page's listens.
TEST_F(PageDialogsTest, CancelledWhenTheStreamsItWentToEndThoughNewerPagesListen) {
  set_streams({1});
  auto open = ask({Kind::SaveFile, "Proje çıktısını kaydet", {}, "x.xlsx"});
  const std::string id = event("file-dialog")["id"];
  EXPECT_TRUE(dialogs->shown(id));
  set_streams({1, 2});
  dialogs->stream_ended(2, 1);  // a page that never had it
  EXPECT_EQ(open.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  dialogs->stream_ended(1, 1);
  EXPECT_EQ(get(open), std::nullopt);
  EXPECT_EQ(event("file-dialog-closed")["id"], id);
  EXPECT_FALSE(dialogs->shown(id));

  // The next dialog opens on the page that is there now and works.
  set_streams({2});
  auto next = ask({Kind::PickFolder, "Klasör", {}, {}});
  const std::string next_id = event("file-dialog", 1)["id"];
  EXPECT_NE(next_id, id);
  EXPECT_TRUE(dialogs->shown(next_id));
  ASSERT_TRUE(dialogs->answer(next_id, paths({start})));
  EXPECT_EQ(get(next), Answer(std::vector{start.string()}));
}

// The page shows the dialog and its stream ends before the send is back
// (a newer page listens by then): the end used to be missed, and the command
// waited until the program stopped.
TEST_F(PageDialogsTest, AStreamThatEndsWhileTheDialogIsSentStillCancelsIt) {
  delivered = [this](std::string_view name, const OJson& payload) {
    if (name != "file-dialog") return;
    EXPECT_TRUE(dialogs->shown(payload["id"].get<std::string>()));
    dialogs->stream_ended(1, 1);
  };
  auto open = ask({Kind::PickFile, "t", {}, {}});
  const bool ended = open.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!ended) dialogs->close();  // lets the command go
  EXPECT_TRUE(ended);
  EXPECT_EQ(open.get(), std::nullopt);
  EXPECT_EQ(event("file-dialog-closed")["id"], event("file-dialog")["id"]);

  // The next dialog opens on the page that listens now.
  delivered = nullptr;
  set_streams({2});
  auto next = ask({Kind::PickFolder, "t", {}, {}});
  ASSERT_TRUE(dialogs->answer(event("file-dialog", 1)["id"].get<std::string>(), paths({start})));
  EXPECT_EQ(get(next), Answer(std::vector{start.string()}));
}

// The only page's stream ends while a dialog asked meanwhile is on its way,
// and a newer page joins before it goes out: the dialog is the newer page's.
// The end used to cancel it before it was sent, and the newer page was shown
// a dialog that was already closed.
TEST_F(PageDialogsTest, AStreamThatEndsBeforeTheDialogIsSentLeavesItToThePagesItGoesTo) {
  set_streams({2});
  sending = [this](std::string_view name) {
    if (name == "file-dialog") dialogs->stream_ended(1, 0);
  };
  auto open = ask({Kind::PickFile, "t", {}, {}});
  const std::string id = event("file-dialog")["id"];
  EXPECT_TRUE(dialogs->shown(id));
  const fs::path file = start / "a.txt";
  write_text(file, "a");
  const bool answered = dialogs->answer(id, paths({file})).has_value();
  if (!answered) dialogs->close();  // lets the command go
  EXPECT_TRUE(answered);
  EXPECT_EQ(get(open), Answer(std::vector{file.string()}));

  // Sent to no page at all, it is cancelled as before.
  set_streams({});
  auto unheard = ask({Kind::PickFile, "t", {}, {}});
  EXPECT_EQ(get(unheard), std::nullopt);
}

// The payload of the next event called `name` queued on `stream`, once
// it is queued (null after 30 s without it).
OJson next_event(EventStream& stream, std::string_view name) {
  const std::string head = fmt::format("event: {}\ndata: ", name);
  std::unique_lock lock(stream.mutex);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    while (!stream.queue.empty()) {
      const std::string frame = std::move(stream.queue.front());
      stream.queue.pop_front();
      if (frame.starts_with(head)) return OJson::parse(frame.substr(head.size(), frame.find('\n', head.size()) - head.size()));
    }
    if (stream.cv.wait_until(lock, until) == std::cv_status::timeout && stream.queue.empty()) {
      ADD_FAILURE() << "no " << name << " event";
      return OJson();
    }
  }
}

// The streams of the pages as browser mode joins them to the dialogs. The
// only page's stream ends, and a newer page joins and is shown a dialog
// while that end is told: the end used to be counted before the newer page
// joined and acted on after, and so cancelled the newer page's dialog. A
// join now waits until the end is told.
TEST_F(PageDialogsTest, AStreamThatEndsAsANewerPageJoinsLeavesTheNewerPagesDialogOpen) {
  std::function<void()> meanwhile;
  EventStreams streams(8, [&](PageDialogs::StreamId stream, std::size_t left) {
    if (auto now = std::exchange(meanwhile, nullptr)) now();
    dialogs->stream_ended(stream, left);
  });
  dialogs->connect(
      [&](std::string_view name, const OJson& payload, const PageDialogs::Reached& reached) {
        streams.send(fmt::format("event: {}\ndata: {}\n\n", name, payload.dump()), reached);
      },
      loop_thread);
  std::shared_ptr<EventStream> newer;
  std::future<Answer> asked;
  std::string id;
  const auto open_on_newer = [&] {
    asked = ask({Kind::PickFolder, "t", {}, {}});
    id = next_event(*newer, "file-dialog").value("id", "");
    EXPECT_TRUE(dialogs->shown(id));
  };
  std::future<std::shared_ptr<EventStream>> joining;
  meanwhile = [&] {
    joining = std::async(std::launch::async, [&] { return streams.join(); });
    if (joining.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return;
    newer = joining.get();
    open_on_newer();
  };
  streams.leave(streams.join());
  if (!newer) {
    newer = joining.get();
    open_on_newer();
  }
  const bool answered = dialogs->answer(id, paths({start})).has_value();
  if (!answered) dialogs->close();  // lets the command go
  EXPECT_TRUE(answered);
  EXPECT_EQ(get(asked), Answer(std::vector{start.string()}));
}

// A dialog whose event reached only a page that had just reloaded (its old
// stream not yet seen to end) is shown by no page: it is cancelled instead of
// waiting for ever, and the next one opens normally.
TEST_F(PageDialogsTest, CancelledWhenNoPageShowsIt) {
  connect(std::make_unique<PageDialogs>(start.string(), std::chrono::milliseconds(200)));
  auto unseen = ask({Kind::PickFile, "t", {}, {}});
  const std::string id = event("file-dialog")["id"];
  EXPECT_EQ(get(unseen), std::nullopt);
  EXPECT_EQ(event("file-dialog-closed")["id"], id);

  // Shown, it stays open past that limit until the page answers.
  auto seen = ask({Kind::PickFolder, "t", {}, {}});
  const std::string seen_id = event("file-dialog", 1)["id"];
  auto [status, text] = dialogs->route("shown", OJson{{"id", seen_id}}.dump());
  EXPECT_EQ(status, 200) << text;
  EXPECT_EQ(seen.wait_for(std::chrono::milliseconds(600)), std::future_status::timeout);
  ASSERT_TRUE(dialogs->answer(seen_id, paths({start})));
  EXPECT_EQ(get(seen), Answer(std::vector{start.string()}));
}

TEST_F(PageDialogsTest, NeverWaitsOnTheShellsLoopThread) {
  dialogs->connect([](std::string_view, const OJson&, const PageDialogs::Reached&) {}, std::this_thread::get_id());
  EXPECT_EQ(dialogs->run({Kind::PickFolder, "t", {}, {}}), std::nullopt);
}

TEST_F(PageDialogsTest, ScriptedAnswersTakePrecedence) {
  const fs::path script = home() / "dialogs.json";
  write_text(script, R"(["/tmp/scripted.pdf"])");
  ::setenv("TARN_DIALOG_SCRIPT", script.c_str(), 1);
  EXPECT_EQ(dialogs->run({Kind::SaveFile, "t", {}, "x.pdf"}), Answer(std::vector<std::string>{"/tmp/scripted.pdf"}));
  EXPECT_EQ(count("file-dialog"), 0u);
}

TEST_F(PageDialogsTest, ListsOneFolderBounded) {
  const fs::path dir = home() / "liste";
  fs::create_directories(dir / "klasör");
  write_text(dir / "a.txt", "abc");
  write_text(dir / ".gizli", "");
  write_text(dir / std::string("bozuk\xff.txt"), "");
  fs::create_directory_symlink(".", dir / "döngü");
  fs::create_symlink("a.txt", dir / "bağ");
  fs::create_symlink("yok", dir / "kırık");
  ::mkfifo((dir / "boru").c_str(), 0600);

  auto names = [](const OJson& listing) {
    std::set<std::string> out;
    for (const auto& e : listing["entries"])
      out.insert(e["name"].get<std::string>() + (e["folder"].get<bool>() ? "/" : "") +
                 (e["size"].is_null() ? "" : " " + std::to_string(e["size"].get<std::uint64_t>())));
    return out;
  };
  auto plain = list_folder(dir.string(), false);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["path"], dir.string());
  EXPECT_EQ((*plain)["parent"], home().string());
  EXPECT_FALSE((*plain)["truncated"].get<bool>());
  EXPECT_EQ(names(*plain), (std::set<std::string>{"klasör/", "a.txt 3", "bozuk\xEF\xBF\xBD.txt 0", "döngü/", "bağ 3"}));
  auto hidden = list_folder(dir.string(), true);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(names(*hidden).contains(".gizli 0"));

  // A link back to the folder gives the folder's own path, not a longer one.
  auto looped = list_folder((dir / "döngü" / "döngü").string(), false);
  ASSERT_TRUE(looped);
  EXPECT_EQ((*looped)["path"], dir.string());

  auto cut = list_folder(dir.string(), false, 2);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)["entries"].size(), 2u);
  EXPECT_TRUE((*cut)["truncated"].get<bool>());

  auto root = list_folder("/", false);
  ASSERT_TRUE(root);
  EXPECT_TRUE((*root)["parent"].is_null());

  EXPECT_EQ(list_folder("liste", false).error(), "Tam bir yol yazın (/ ile başlayan).");
  EXPECT_EQ(list_folder((dir / "a.txt").string(), false).error(), "Böyle bir klasör yok: " + (dir / "a.txt").string());
  EXPECT_EQ(list_folder((dir / "yok").string(), false).error(), "Böyle bir klasör yok: " + (dir / "yok").string());
}

TEST_F(PageDialogsTest, MakesANewFolderInsideTheListedOneForSaveAndFolderDialogs) {
  const fs::path dir = home() / "yeni";
  fs::create_directories(dir);
  write_text(dir / "var.txt", "x");
  for (const auto& [name, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"", "Klasör adı yazın."},
           {"   ", "Klasör adı yazın."},
           {"..", "Bu ad bir klasöre verilemez."},
           {".", "Bu ad bir klasöre verilemez."},
           {"a/b", "Klasör adında / olamaz."},
           {"../dışarı", "Klasör adında / olamaz."},
           {"satır\nsonu", "Klasör adında denetim ya da yön karakteri olamaz."},
           {"\xE2\x80\xAEgpj.xlsx", "Klasör adında denetim ya da yön karakteri olamaz."},  // U+202E
           {"\xC2\x85", "Klasör adında denetim ya da yön karakteri olamaz."},               // U+0085
           {"bozuk\xFF", "Klasör adı geçersiz."},
           {std::string(256, 'k'), "Klasör adı çok uzun."},
           {"var.txt", "Bu adla bir öge zaten var: var.txt"},
       }) {
    auto made = make_folder(dir.string(), name);
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error(), refusal) << name;
  }
  EXPECT_EQ(make_folder((dir / "yok").string(), "a").error(), "Böyle bir klasör yok: " + (dir / "yok").string());

  // Made inside the folder's real place when it is reached through a link.
  fs::create_directory_symlink(dir, home() / "bağ");
  auto made = make_folder((home() / "bağ").string(), "Teklifler 2026");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (dir / "Teklifler 2026").string());
  EXPECT_TRUE(fs::is_directory(dir / "Teklifler 2026"));

  // Through the route: only for the open save or folder dialog.
  auto route_folder = [&](const std::string& id, const std::string& name) {
    return dialogs->route("folder", OJson{{"id", id}, {"path", dir.string()}, {"name", name}}.dump());
  };
  EXPECT_EQ(route_folder("d1", "x").second, OJson("Bu pencere artık açık değil.").dump());
  std::size_t n = 0;
  for (const auto& [kind, allowed] : std::vector<std::pair<Kind, bool>>{
           {Kind::SaveFile, true}, {Kind::PickFolder, true}, {Kind::PickFile, false}, {Kind::PickFiles, false}}) {
    auto pending = ask({kind, "t", {}, {}});
    const std::string id = event("file-dialog", n)["id"];
    const std::string name = fmt::format("klasör {}", n++);
    auto [status, text] = route_folder(id, name);
    if (allowed) {
      EXPECT_EQ(status, 200) << text;
      EXPECT_EQ(OJson::parse(text)["path"], (dir / name).string());
      EXPECT_TRUE(fs::is_directory(dir / name));
    } else {
      EXPECT_EQ(status, 422);
      EXPECT_EQ(OJson::parse(text), OJson("Bu pencerede klasör oluşturulamaz."));
      EXPECT_FALSE(fs::exists(dir / name));
    }
    ASSERT_TRUE(dialogs->answer(id, OJson(nullptr)));
    EXPECT_EQ(get(pending), std::nullopt);
  }
}

TEST_F(PageDialogsTest, RoutesAnswerJsonOrATurkishRefusal) {
  auto [status, text] = dialogs->route("list", R"({"path":")" + start.string() + R"("})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(OJson::parse(text)["path"], start.string());
  for (const auto& [route, body, refusal] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"list", "[1]", "İstek geçersiz."},
           {"list", R"({"path":5})", "Yol geçersiz."},
           {"answer", R"({"paths":null})", "İstek geçersiz."},
           {"answer", R"({"id":"d1","paths":null})", "Bu pencere artık açık değil."},
           {"shown", R"({"id":"d1"})", "Bu pencere artık açık değil."},
           {"shown", R"({"id":1})", "İstek geçersiz."},
       }) {
    auto [s, t] = dialogs->route(route, body);
    EXPECT_EQ(s, 422) << body;
    EXPECT_EQ(OJson::parse(t), OJson(refusal)) << body;
  }
  EXPECT_EQ(dialogs->route("other", "{}").first, 404);
}
