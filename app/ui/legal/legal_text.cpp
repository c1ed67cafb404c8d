#include "ui/legal/legal_text.h"

#include "tarnwick/build_settings.h"

#include <memory>

namespace {

QString site()
{
    return QStringLiteral("https://") + QString::fromLatin1(build_settings::kMainSite);
}

// Each text of a document in both languages side by side, so that the two
// copies keep one structure: the same sections, paragraphs and order.
struct Pick {
    AppLanguage language;
    QString operator()(const char* ru, const char* en) const
    {
        return QString::fromUtf8(language == AppLanguage::en ? en : ru);
    }
};

LegalDocument makeOffer(AppLanguage language)
{
    const Pick t{language};
    LegalDocument d;
    d.title = t("Публичная оферта о предоставлении доступа к сервису Tarnwick",
                "Public offer for access to the Tarnwick service");
    d.preamble = {t("Редакция от 1 марта 2025 года.", "Revision of 1 March 2025.")};
    d.sections = {
        {t("1. Общие положения", "1. General provisions"),
         {t("Настоящая оферта — предложение сервиса Tarnwick (далее — Исполнитель) любому дееспособному лицу (далее — "
            "Пользователь) заключить договор на изложенных ниже условиях.",
            "This offer is a proposal by the Tarnwick service (the Provider) to any person with legal capacity (the "
            "User) to conclude an agreement on the terms set out below."),
          t("Акцептом оферты считается оплата доступа, активация пробного периода или начало использования приложения "
            "Tarnwick.",
            "The offer is accepted by paying for access, activating the trial period or starting to use the Tarnwick "
            "app."),
          t("Договор считается заключённым с момента акцепта и действует до окончания оплаченного периода доступа.",
            "The agreement is concluded at the moment of acceptance and remains in force until the end of the paid "
            "access period."),
          t("Актуальная редакция оферты опубликована на сайте ", "The current revision of the offer is published at ") +
              site() + t(" и в приложении.", " and in the app.")}},
        {t("2. Предмет договора", "2. Subject of the agreement"),
         {t("Исполнитель предоставляет Пользователю доступ к сервису защищённого подключения к интернету через серверы "
            "Исполнителя.",
            "The Provider gives the User access to a service of secure connection to the internet through the "
            "Provider's servers."),
          t("Объём доступа (срок, число устройств, трафик) определяется выбранным тарифом.",
            "The extent of access (term, number of devices, traffic) is set by the chosen plan."),
          t("Доступ предоставляется «как есть»; Исполнитель прилагает разумные усилия для его бесперебойной работы, но "
            "не гарантирует доступность отдельных сайтов и сервисов.",
            "Access is provided \"as is\"; the Provider makes reasonable efforts to keep it running without "
            "interruption but does not guarantee the availability of particular sites and services.")}},
        {t("3. Оплата и чеки", "3. Payment and receipts"),
         {t("Стоимость доступа указана в приложении на момент оплаты. Оплата производится через платёжных партнёров "
            "Исполнителя.",
            "The price of access is the one shown in the app at the moment of payment. Payment is made through the "
            "Provider's payment partners."),
          t("Чек об оплате направляется на адрес электронной почты, указанный Пользователем.",
            "The receipt for a payment is sent to the e-mail address the User has given.")}},
        {t("4. Автопродление (заранее данный акцепт)", "4. Auto-renewal (acceptance given in advance)"),
         {t("При оплате картой Пользователь может включить автопродление доступа.",
            "When paying by card, the User may switch on auto-renewal of access."),
          t("Включая автопродление, Пользователь даёт заранее данный акцепт на списание стоимости следующего периода по "
            "действующему тарифу.",
            "By switching on auto-renewal, the User gives acceptance in advance for charging the price of the next "
            "period at the current plan."),
          t("Списание происходит в день окончания оплаченного периода.",
            "The charge is made on the day the paid period ends."),
          t("Пользователь может отключить автопродление в любой момент в приложении; уже оплаченный период при этом "
            "сохраняется.",
            "The User may switch auto-renewal off at any time in the app; the period already paid for is kept."),
          t("Если списание не удалось, доступ приостанавливается до следующей успешной оплаты.",
            "If the charge fails, access is suspended until the next successful payment.")}},
        {t("5. Возврат средств", "5. Refunds"),
         {t("Пользователь может запросить возврат средств за неиспользованный период, написав в поддержку из "
            "приложения.",
            "The User may ask for a refund for an unused period by writing to support from the app."),
          t("Возврат производится тем же способом, которым была проведена оплата, в сроки, установленные платёжным "
            "партнёром.",
            "The refund is made the same way the payment was made, within the time set by the payment partner.")}},
        {t("6. Права и обязанности сторон", "6. Rights and obligations of the parties"),
         {t("Исполнитель обязуется предоставлять доступ в соответствии с выбранным тарифом.",
            "The Provider undertakes to provide access according to the chosen plan."),
          t("Исполнитель вправе проводить технические работы, по возможности заранее уведомляя Пользователя.",
            "The Provider may carry out maintenance, notifying the User in advance where possible."),
          t("Пользователь обязуется не использовать сервис для действий, нарушающих закон.",
            "The User undertakes not to use the service for acts that break the law."),
          t("Пользователь не передаёт доступ третьим лицам сверх числа устройств своего тарифа.",
            "The User does not pass access to third parties beyond the number of devices of their plan.")}},
        {t("7. Персональные данные", "7. Personal data"),
         {t("Исполнитель обрабатывает данные Пользователя в соответствии с Политикой конфиденциальности, "
            "опубликованной в приложении.",
            "The Provider processes the User's data in accordance with the Privacy Policy published in the app."),
          t("Исполнитель не записывает, какие сайты посещает Пользователь, и не продаёт его данные.",
            "The Provider does not record which sites the User visits and does not sell the User's data.")}},
        {t("8. Претензии и споры", "8. Claims and disputes"),
         {t("Претензии принимаются через поддержку в приложении и рассматриваются в течение 10 дней.",
            "Claims are accepted through support in the app and are considered within 10 days."),
          t("Споры, не урегулированные переговорами, разрешаются в порядке, установленном законом.",
            "Disputes not settled by negotiation are resolved in the manner established by law.")}},
        {t("9. Изменение Оферты", "9. Changes to the Offer"),
         {t("Исполнитель вправе изменять оферту; новая редакция действует с момента публикации и не меняет условий уже "
            "оплаченного периода.",
            "The Provider may change the offer; a new revision is in force from its publication and does not change "
            "the terms of a period already paid for.")}},
        {t("10. Реквизиты Исполнителя", "10. Provider's details"),
         {t("Сервис Tarnwick\nСайт: ", "The Tarnwick service\nWebsite: ") + site() +
          t("\nСвязь: поддержка в приложении", "\nContact: support in the app")}},
    };
    return d;
}

LegalDocument makePrivacy(AppLanguage language)
{
    const Pick t{language};
    LegalDocument d;
    d.title = t("Политика конфиденциальности Tarnwick", "Tarnwick Privacy Policy");
    d.preamble = {t("Действует с 1 марта 2025 года.", "In force from 1 March 2025.")};
    d.sections = {
        {t("1. Кто обрабатывает ваши данные", "1. Who processes your data"),
         {t("Данные обрабатывает сервис Tarnwick (", "Your data is processed by the Tarnwick service (") + site() +
              QStringLiteral(")."),
          t("По любым вопросам о данных пишите в поддержку из приложения.",
            "For any question about your data, write to support from the app.")}},
        {t("2. Главное, в двух строках", "2. The main points, in two lines"),
         {t("Мы не записываем, какие сайты вы посещаете, и не продаём ваши данные.",
            "We do not record which sites you visit and do not sell your data."),
          t("Мы собираем только то, что нужно для работы подключения, оплаты и поддержки.",
            "We collect only what the connection, payment and support need."),
          t("Технические отчёты об ошибках можно отключить в настройках.",
            "Technical error reports can be switched off in the settings.")}},
        {t("3. Какие данные мы собираем", "3. What data we collect"),
         {t("Учётная запись", "Account"),
          t("Адрес электронной почты, если вы его указали, и идентификатор учётной записи.",
            "Your e-mail address, if you gave one, and the account identifier."),
          t("Сведения об устройстве", "Device information"),
#ifdef Q_OS_MACOS
          t("Название и случайный идентификатор устройства, версия macOS и приложения — чтобы считать устройства по "
            "тарифу.",
            "The device's name and random identifier, the versions of macOS and of the app — to count devices "
            "against the plan."),
#else
          // A Linux client sends its own system's version.
          t("Название и случайный идентификатор устройства, версия операционной системы и приложения — чтобы считать "
            "устройства по тарифу.",
            "The device's name and random identifier, the versions of the operating system and of the app — to "
            "count devices against the plan."),
#endif
          t("Оплата", "Payment"),
          t("Сумма, тариф, время оплаты и состояние автопродления. Данные карты обрабатывает платёжный партнёр, мы их "
            "не видим.",
            "The amount, plan, time of payment and the state of auto-renewal. Card details are processed by the "
            "payment partner; we do not see them."),
          t("Подключение", "Connection"),
          t("Время подключения, выбранная локация и объём трафика — без адресов посещённых сайтов.",
            "The connection time, the chosen location and the amount of traffic — without the addresses of the sites "
            "visited."),
          t("Отчёты об ошибках", "Error reports"),
          t("• сбои и этапы подключения\n• время ответа серверов\n• состояние сети без адресов сайтов",
            "• failures and connection stages\n• server response times\n• network state without site addresses"),
          t("Их можно отключить переключателем «Отчёты об ошибках» в настройках.",
            "They can be switched off with the \"Error reports\" switch in the settings."),
          t("Диагностика", "Diagnostics"),
          t("Если вы отправляете журнал или пакет диагностики в поддержку, он содержит технические строки работы "
            "приложения без паролей и ключей.",
            "If you send a log or a diagnostics bundle to support, it holds technical lines of the app's work, "
            "without passwords or keys."),
          t("Поддержка", "Support"),
          t("Сообщения и файлы, которые вы отправили в чат поддержки.",
            "The messages and files you sent to the support chat."),
          t("Мы не собираем содержимое вашего трафика, историю посещений и DNS-запросы.",
            "We do not collect the content of your traffic, your browsing history or your DNS queries.")}},
        {t("4. Зачем мы это делаем", "4. Why we do this"),
         {t("Чтобы предоставлять доступ, принимать оплату, продлевать подписку, исправлять ошибки и отвечать на "
            "обращения.",
            "To provide access, accept payment, renew the subscription, fix errors and answer requests.")}},
        {t("5. Кому мы передаём данные", "5. Who we pass data to"),
         {t("Платёжным партнёрам — только то, что нужно для оплаты и чека.",
            "To payment partners — only what the payment and the receipt need."),
          t("Государственным органам — только в случаях, прямо предусмотренных законом.",
            "To public authorities — only in the cases the law expressly provides for."),
          t("Больше никому: мы не продаём и не передаём данные рекламным сетям.",
            "To no one else: we do not sell data or pass it to advertising networks.")}},
        {t("6. Сколько мы храним", "6. How long we keep it"),
         {t("Данные учётной записи и оплаты — пока действует учётная запись и сколько требует закон.",
            "Account and payment data — while the account exists and for as long as the law requires."),
          t("Технические отчёты и журналы — не дольше 90 дней.", "Technical reports and logs — no longer than 90 days.")}},
        {t("7. Ваши права", "7. Your rights"),
         {t("Вы можете узнать, какие данные о вас хранятся.", "You can find out what data about you is kept."),
          t("Вы можете попросить исправить или удалить их.", "You can ask for it to be corrected or deleted."),
          t("Для этого напишите в поддержку из приложения.", "To do so, write to support from the app.")}},
        {t("8. Дети", "8. Children"),
         {t("Сервис не предназначен для детей младше 14 лет, и мы сознательно не собираем их данные.",
            "The service is not meant for children under 14, and we do not knowingly collect their data.")}},
        {t("9. Где хранятся данные", "9. Where the data is kept"),
         {t("Данные хранятся на серверах Исполнителя с ограниченным доступом и шифрованием при передаче.",
            "The data is kept on the Provider's servers with restricted access and encryption in transit.")}},
        {t("10. Изменения политики", "10. Changes to this policy"),
         {t("Мы можем обновлять эту политику; новая редакция появится в приложении.",
            "We may update this policy; a new revision will appear in the app."),
          t("Если изменения существенные, мы сообщим о них в приложении заранее.",
            "If the changes are significant, we will tell you about them in the app in advance.")}},
    };
    return d;
}

}  // namespace

QList<ContentBlockPtr> LegalDocument::toBlocks() const
{
    QList<ContentBlockPtr> blocks;
    for (qsizetype i = 0; i < preamble.size(); ++i) {
        auto block = std::make_shared<ContentTextBlock>();
        block->id = QStringLiteral("i") + QString::number(i);
        block->text = preamble[i];
        blocks << block;
    }
    for (qsizetype i = 0; i < sections.size(); ++i) {
        auto title = std::make_shared<ContentTitleBlock>();
        title->id = QStringLiteral("t") + QString::number(i);
        title->text = sections[i].title;
        title->level = 2;
        blocks << title;
        for (qsizetype j = 0; j < sections[i].paragraphs.size(); ++j) {
            auto block = std::make_shared<ContentTextBlock>();
            block->id = QStringLiteral("p%1_%2").arg(i).arg(j);
            block->text = sections[i].paragraphs[j];
            blocks << block;
        }
    }
    return blocks;
}

const LegalDocument& builtInLegalDocument(LegalKind kind, AppLanguage language)
{
    static const LegalDocument offerRu = makeOffer(AppLanguage::ru);
    static const LegalDocument privacyRu = makePrivacy(AppLanguage::ru);
    static const LegalDocument offerEn = makeOffer(AppLanguage::en);
    static const LegalDocument privacyEn = makePrivacy(AppLanguage::en);
    if (language == AppLanguage::en)
        return kind == LegalKind::offer ? offerEn : privacyEn;
    return kind == LegalKind::offer ? offerRu : privacyRu;
}
