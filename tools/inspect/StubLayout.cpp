// What the stub's resource section holds: every message text and the manifest.
#include "tools/inspect/StubLayout.h"

// clang-format off
const StubLanguageTexts kStubLanguages[22] = {
    {0x0005, "Czech",
     u"Zelvor Updater",
     u"V instalaci nelze pokračovat (kód chyby: 0x%1!x!).\n Můžete přejít zpět na web a opakovat akci.",
     u"Tato verze operačního systému Windows nepodporuje produkt Zelvor Pack."},
    {0x0006, "Danish",
     u"Zelvor Updater",
     u"Installationen kan ikke fortsætte (fejlkode =   0x%1!x!).\n Du kan gå tilbage til webstedet og prøve igen.",
     u"Zelvor Pack understøttes ikke i denne version af Windows."},
    {0x0007, "German",
     u"Zelvor Updater",
     u"Die Installation kann nicht fortgesetzt werden (Fehlercode = 0x%1!x!). Gehen Sie zurück zur Website und versuchen Sie es erneut.",
     u"Zelvor Pack wird von dieser Windows-Version nicht unterstützt."},
    {0x0008, "Greek",
     u"Zelvor Updater",
     u"Η εγκατάσταση δεν μπορεί να συνεχιστεί (κωδικός σφάλματος = 0x%1!x!).\n Μπορείτε να επιστρέψετε στον ιστότοπο και να δοκιμάσετε ξανά.",
     u"Το Zelvor Pack δεν υποστηρίζεται σε αυτήν την έκδοση των Windows."},
    {0x0009, "English, neutral",
     u"Zelvor Updater",
     u"The installation can't continue (error code = 0x%1!x!).\n You can go back to the web site and try again.",
     u"Zelvor Pack is not supported on this version of Windows."},
    {0x000A, "Spanish",
     u"Zelvor Updater",
     u"La instalación no puede continuar (código de error = 0x%1!x!). Puedes volver al sitio web e intentarlo de nuevo.",
     u"Zelvor Pack no es compatible con esta versión de Windows."},
    {0x000B, "Finnish",
     u"Zelvor Updater",
     u"Asentamista ei voi jatkaa (virhekoodi = 0x%1!x!).\n Voit palata verkkosivulle ja yrittää uudelleen.",
     u"Tämä Windows-versio ei tue Zelvor Packia."},
    {0x000C, "French",
     u"Outil de mise à jour Zelvor",
     u"L'installation ne peut pas continuer (code d'erreur = 0x%1!x!). Vous pouvez revenir au site Web et réessayer.",
     u"Zelvor Pack n'est pas pris en charge par cette version de Windows."},
    {0x0010, "Italian",
     u"Zelvor Updater",
     u"L'installazione non può continuare. (Codice di errore = 0x%1!x!). Puoi tornare al sito Web e riprovare.",
     u"Zelvor Pack non è supportato in questa versione di Windows."},
    {0x0011, "Japanese",
     u"Zelvor アップデータ",
     u"インストールを続行できません (エラー コード = 0x%1!x!)。ウェブ サイトに戻り、再度実行してください。",
     u"Zelvor パックはこのバージョンの Windows には対応していません。"},
    {0x0012, "Korean",
     u"Zelvor 업데이터",
     u"설치를 계속할 수 없습니다(오류 코드 = 0x%1!x!). 웹 사이트로 돌아가서 다시 시도할 수 있습니다.",
     u"Zelvor 패키지가 지원되지 않는 Windows 버전입니다."},
    {0x0013, "Dutch",
     u"Zelvor Updater",
     u"De installatie kan niet worden voltooid (foutcode = 0x%1!x!). U kunt terugkeren naar de website en het opnieuw proberen.",
     u"Zelvor Pack wordt niet ondersteund in deze versie van Windows."},
    {0x0014, "Norwegian",
     u"Zelvor Updater",
     u"Installasjonen kan ikke fortsette (feilkode = 0x%1!x!).\n Du kan gå tilbake til nettstedet og prøve på nytt.",
     u"Zelvor Pack støttes ikke i denne versjonen av Windows."},
    {0x0015, "Polish",
     u"Aktualizator Zelvor",
     u"Nie można kontynuować instalacji (kod błędu = 0x%1!x!).\n Można wrócić do witryny internetowej i spróbować ponownie.",
     u"Pakiet Zelvor nie jest obsługiwany w tej wersji systemu Windows."},
    {0x0019, "Russian",
     u"Программа обновлений Zelvor",
     u"Продолжение установки невозможно(код ошибки = 0x%1!x!). Вернитесь на сайт и повторите попытку.",
     u"Полезные программы Zelvor не поддерживаются в этой версии Windows."},
    {0x001D, "Swedish",
     u"Zelvor Updater",
     u"Installationen kan inte fortsätta (felkod = 0x%1!x!).\n Du kan gå till webbplatsen igen och försöka på nytt.",
     u"Zelvor Pack stöds inte i den här versionen av Windows."},
    {0x001E, "Thai",
     u"Zelvor อัปเดตเตอร์",
     u"ไม่สามารถทำการติดตั้งต่อไปได้ (รหัสข้อผิดพลาด = 0x%1!x!)\n คุณอาจกลับไปที่เว็บไซต์ แล้วลองอีกครั้ง",
     u"Zelvor Pack ไม่สามารถใช้ได้ใน Windows เวอร์ชันนี้"},
    {0x001F, "Turkish",
     u"Zelvor Güncelleyici",
     u"Yükleme işlemine devam edilemiyor (hata kodu = 0x%1!x!).\n Web sitesine geri dönüp yeniden deneyebilirsiniz.",
     u"Windows'un bu sürümü Zelvor Paket'i desteklemiyor."},
    {0x0404, "Chinese (Traditional, Taiwan)",
     u"Zelvor 更新器",
     u"無法繼續安裝 (錯誤代碼 = 0x%1!x!)。您可以返回網站，然後再試一次。",
     u"此版本的 Windows 不支援「Zelvor 軟體集」。"},
    {0x0416, "Portuguese (Brazil)",
     u"Zelvor Updater",
     u"Não é possível continuar a instalação (código do erro = 0x%1!x!). Volte ao site e tente novamente.",
     u"O Zelvor Pack não é compatível com esta versão do Windows."},
    {0x0804, "Chinese (Simplified, PRC)",
     u"Zelvor 软件精选管理器",
     u"安装无法继续进行（错误码 = 0x%1!x!）。您可以返回网站并重新尝试。",
     u"此版本的 Windows 不支持 Zelvor 软件精选"},
    {0x0809, "English (United Kingdom)",
     u"Zelvor Updater",
     u"The installation can't continue (error code = 0x%1!x!). You can go back to the website and try again.",
     u"Zelvor Pack is not supported on this version of Windows."},
};
// clang-format on

const char kStubManifest[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "  <dependency>\r\n"
    "    <dependentAssembly>\r\n"
    "      <assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"\r\n"
    "        processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\" />\r\n"
    "    </dependentAssembly>\r\n"
    "  </dependency>\r\n"
    "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v2\">\r\n"
    "    <security>\r\n"
    "      <requestedPrivileges>\r\n"
    "        <requestedExecutionLevel level=\"asInvoker\" />\r\n"
    "      </requestedPrivileges>\r\n"
    "    </security>\r\n"
    "  </trustInfo>\r\n"
    "</assembly>\r\n";
// sizeof counts the terminating NUL, hence the + 1. Any edit that changes the manifest's length,
// even dropping one \r of a CR LF, stops the build until kStubManifestSize changes with it.
static_assert(sizeof(kStubManifest) == kStubManifestSize + 1, "manifest size");

// An exact match over the 22 entries, each id appearing once. A primary language does not match a
// sublanguage: 0x0809 is found but 0x0409 is not, and the neutral language 0 is not found either.
// The pointer is into the static table.
const StubLanguageTexts* FindStubLanguage(std::uint16_t languageId) {
    for (const StubLanguageTexts& texts : kStubLanguages) {
        if (texts.languageId == languageId) {
            return &texts;
        }
    }
    return nullptr;
}

// Each id in kStubStringIds has a case, so a loop over that array never gets null; null means an
// id the stub is not expected to carry. The texts end in a terminator and store no count, while
// block entries store a count and no terminator, so a comparison must go by length and units.
const char16_t* StubText(const StubLanguageTexts& texts, std::uint32_t stringId) {
    switch (stringId) {
    case IDS_BOX_CAPTION:
        return texts.caption;
    case IDS_INSTALL_FAILED:
        return texts.installFailed;
    case IDS_UNSUPPORTED_VERSION:
        return texts.unsupportedVersion;
    default:
        return nullptr;
    }
}
