// The icons the app draws. Every icon comes from the Lucide font that App
// carries in its resources (assets/fonts/lucide, registered at start), and
// this is the one table of them: a screen names its glyph as `Lucide::bell`,
// never as a bare code point, so a reader sees which icon each place draws.
//
// One line per icon: the member name, the icon's name in the font's
// codepoints.json and its code point there. One icon per meaning: a place
// that means the same thing uses the same line (the icon tests render every
// line and hold them apart).
#pragma once

// A code point of the icon font (ui/widgets/layout.h declares the same alias).
using IconGlyph = char16_t;

#define TARNWICK_LUCIDE_ICONS(X)                                                                \
    X(arrowUp, "arrow-up", 0xE04A)                      /* send a chat message */               \
    X(arrowUpRight, "arrow-up-right", 0xE04D)           /* opens outside the app */             \
    X(badgePercent, "badge-percent", 0xE479)            /* an offer, a discount */              \
    X(bell, "bell", 0xE059)                             /* notices */                           \
    X(bellOff, "bell-off", 0xE05A)                      /* no notices */                        \
    X(building2, "building-2", 0xE290)                  /* government sites */                  \
    X(calendar, "calendar", 0xE063)                     /* a date */                            \
    X(check, "check", 0xE06C)                           /* done, included, copied */            \
    X(chevronLeft, "chevron-left", 0xE06E)              /* back, previous */                    \
    X(chevronRight, "chevron-right", 0xE06F)            /* opens, next, path step */            \
    X(circleAlert, "circle-alert", 0xE077)              /* a problem, ended */                  \
    X(circleArrowUp, "circle-arrow-up", 0xE07B)         /* a plan upgrade */                    \
    X(circleCheck, "circle-check", 0xE226)              /* approved, verified */                \
    X(circlePause, "circle-pause", 0xE07F)              /* support closed */                    \
    X(circleQuestionMark, "circle-question-mark", 0xE082) /* not known */                   \
    X(circleUserRound, "circle-user-round", 0xE462)     /* the user, the profile */             \
    X(circleX, "circle-x", 0xE084)                      /* rejected */                          \
    X(clock, "clock", 0xE087)                           /* time left, waiting */                \
    X(cloud, "cloud", 0xE088)                           /* online services */                   \
    X(cloudOff, "cloud-off", 0xE08D)                    /* offline, no answer */                \
    X(copy, "copy", 0xE09E)                             /* copy */                              \
    X(creditCard, "credit-card", 0xE0AA)                /* billing, payments */                 \
    X(download, "download", 0xE0B2)                     /* an update, save a file */            \
    X(ellipsis, "ellipsis", 0xE0B6)                     /* more */                              \
    X(eye, "eye", 0xE0BA)                               /* show the password */                 \
    X(eyeOff, "eye-off", 0xE0BB)                        /* hide the password */                 \
    X(filePlay, "file-play", 0xE321)                    /* a video file */                      \
    X(fileSpreadsheet, "file-spreadsheet", 0xE326)      /* a spreadsheet file */                \
    X(fileText, "file-text", 0xE0CC)                    /* a document file */                   \
    X(fileX, "file-x", 0xE0CD)                          /* a file no longer there */            \
    X(film, "film", 0xE0D0)                             /* media sites */                       \
    X(folder, "folder", 0xE0D7)                         /* a folder */                          \
    X(gamepad2, "gamepad-2", 0xE0DF)                    /* games */                             \
    X(gauge, "gauge", 0xE1BF)                           /* traffic */                           \
    X(gem, "gem", 0xE242)                               /* plans */                             \
    X(gift, "gift", 0xE0E1)                             /* quests, gifts */                     \
    X(globe, "globe", 0xE0E8)                           /* sites, servers */                    \
    X(headset, "headset", 0xE5BD)                       /* support staff */                     \
    X(hourglass, "hourglass", 0xE296)                   /* expiring, queued */                  \
    X(image, "image", 0xE0F6)                           /* a photo */                           \
    X(imageOff, "image-off", 0xE1C0)                    /* a broken photo */                    \
    X(info, "info", 0xE0F9)                             /* information */                       \
    X(keyRound, "key-round", 0xE4A3)                    /* access, a password */                \
    X(landmark, "landmark", 0xE23A)                     /* banks */                             \
    X(laptop, "laptop", 0xE1CD)                         /* a computer */                        \
    X(layoutGrid, "layout-grid", 0xE0FF)                /* applications */                      \
    X(link, "link", 0xE102)                             /* a link */                            \
    X(lock, "lock", 0xE10B)                             /* secure payment */                    \
    X(logIn, "log-in", 0xE10D)                          /* sign in */                           \
    X(logOut, "log-out", 0xE10E)                        /* leave an account */                  \
    X(mail, "mail", 0xE10F)                             /* e-mail */                            \
    X(megaphone, "megaphone", 0xE235)                   /* news, broadcasts */                  \
    X(messageCircle, "message-circle", 0xE116)          /* support chat */                      \
    X(minus, "minus", 0xE11C)                           /* partly added */                      \
    X(monitorSmartphone, "monitor-smartphone", 0xE3A2)  /* devices */                           \
    X(palette, "palette", 0xE1DD)                       /* appearance */                        \
    X(panelBottom, "panel-bottom", 0xE42C)              /* a toast message */                   \
    X(paperclip, "paperclip", 0xE12D)                   /* attach a file */                     \
    X(phone, "phone", 0xE133)                           /* telecom sites */                     \
    X(plus, "plus", 0xE13D)                             /* add */                               \
    X(power, "power", 0xE140)                           /* home: the connect button */          \
    X(receipt, "receipt", 0xE3D3)                       /* payment history */                   \
    X(refreshCw, "refresh-cw", 0xE145)                  /* refresh, run again */                \
    X(route, "route", 0xE53E)                           /* a router */                          \
    X(save, "save", 0xE14D)                             /* save an image */                     \
    X(scale, "scale", 0xE212)                           /* legal documents */                   \
    X(search, "search", 0xE151)                         /* search */                            \
    X(send, "send", 0xE152)                             /* Telegram */                          \
    X(sendHorizontal, "send-horizontal", 0xE4F2)        /* send logs */                         \
    X(settings, "settings", 0xE154)                     /* settings */                          \
    X(shapes, "shapes", 0xE4B3)                         /* other sites */                       \
    X(shield, "shield", 0xE158)                         /* the tunnel, split tunnel */          \
    X(shieldCheck, "shield-check", 0xE1FF)              /* protection */                        \
    X(shoppingCart, "shopping-cart", 0xE15C)            /* shops */                             \
    X(slidersHorizontal, "sliders-horizontal", 0xE29A)  /* advanced settings */                 \
    X(smartphone, "smartphone", 0xE163)                 /* a phone */                           \
    X(tag, "tag", 0xE17F)                               /* a price */                           \
    X(ticket, "ticket", 0xE20F)                         /* an invite */                         \
    X(trash2, "trash-2", 0xE18E)                        /* remove */                            \
    X(triangleAlert, "triangle-alert", 0xE193)          /* a warning */                         \
    X(trophy, "trophy", 0xE373)                         /* a quest */                           \
    X(tv, "tv", 0xE195)                                 /* a TV */                              \
    X(users, "users", 0xE1A4)                           /* friends, places left */              \
    X(wifiOff, "wifi-off", 0xE1AF)                      /* connection trouble */                \
    X(x, "x", 0xE1B2)                                   /* close, dismiss, failed */            \
    X(zap, "zap", 0xE1B4)                               /* the brand, speed, quick start */     \
    X(zoomIn, "zoom-in", 0xE1B6)                        /* zoom */

namespace Lucide {

#define TARNWICK_LUCIDE_CONSTANT(member, name, code) inline constexpr IconGlyph member = code;
TARNWICK_LUCIDE_ICONS(TARNWICK_LUCIDE_CONSTANT)
#undef TARNWICK_LUCIDE_CONSTANT

// The font's family name and where App's resources hold it.
inline constexpr char kFamily[] = "lucide";
inline constexpr char kResource[] = ":/tarnwick/fonts/lucide.ttf";

}  // namespace Lucide
