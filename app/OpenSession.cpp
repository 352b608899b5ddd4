/*
 * Fills a session in a fixed order: the module first, because the form works on the connection
 * inside it, then the form.
 */
#include "app/OpenSession.h"

#include "app/MainModule.h"
#include "ui/MainForm.h"
#include "web/Log.h"

namespace app {

void OpenSession(web::Session &session, data::Process &process,
                 const std::filesystem::path &startFolder, const ui::AboutTexts &about) {
  auto module = std::make_unique<TUniMainModule>(process);
  data::Connection &connection = module->FDConnection1;
  connection.setActor({web::log::Tag(session.id()), session.address()});
  session.setModule(std::move(module));
  auto form = std::make_unique<ui::TMainForm>(connection, startFolder, about);
  // Taken before the move below, which leaves form empty.
  ui::TMainForm &created = *form;
  session.setForm(std::move(form));
  created.UniFormCreate(&created);
}

} // namespace app
