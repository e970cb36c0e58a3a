// The older colour palette: one table of 114 entries per motif. The steps that the screens
// name are fixed values; the others continue each family towards white (01) and black (10).
export type PaletteName =
  | 'aqua01'
  | 'aqua02'
  | 'aqua03'
  | 'aqua04'
  | 'aqua05'
  | 'aqua06'
  | 'aqua07'
  | 'aqua08'
  | 'aqua09'
  | 'aqua10'
  | 'green01'
  | 'green02'
  | 'green03'
  | 'green04'
  | 'green05'
  | 'green06'
  | 'green07'
  | 'green08'
  | 'green09'
  | 'green10'
  | 'lime01'
  | 'lime02'
  | 'lime03'
  | 'lime04'
  | 'lime05'
  | 'lime06'
  | 'lime07'
  | 'lime08'
  | 'lime09'
  | 'lime10'
  | 'navy01'
  | 'navy02'
  | 'navy03'
  | 'navy04'
  | 'navy05'
  | 'navy06'
  | 'navy07'
  | 'navy08'
  | 'navy09'
  | 'navy10'
  | 'orange01'
  | 'orange02'
  | 'orange03'
  | 'orange04'
  | 'orange05'
  | 'orange06'
  | 'orange07'
  | 'orange08'
  | 'orange09'
  | 'orange10'
  | 'purple01'
  | 'purple02'
  | 'purple03'
  | 'purple04'
  | 'purple05'
  | 'purple06'
  | 'purple07'
  | 'purple08'
  | 'purple09'
  | 'purple10'
  | 'red01'
  | 'red02'
  | 'red03'
  | 'red04'
  | 'red05'
  | 'red06'
  | 'red07'
  | 'red08'
  | 'red09'
  | 'red10'
  | 'uBlue01'
  | 'uBlue02'
  | 'uBlue03'
  | 'uBlue04'
  | 'uBlue05'
  | 'uBlue06'
  | 'uBlue07'
  | 'uBlue08'
  | 'uBlue09'
  | 'uBlue10'
  | 'yellow01'
  | 'yellow02'
  | 'yellow03'
  | 'yellow04'
  | 'yellow05'
  | 'yellow06'
  | 'yellow07'
  | 'yellow08'
  | 'yellow09'
  | 'yellow10'
  | 'neutral00'
  | 'neutral01'
  | 'neutral02'
  | 'neutral03'
  | 'neutral04'
  | 'neutral05'
  | 'neutral06'
  | 'neutral07'
  | 'neutral08'
  | 'neutral09'
  | 'neutral10'
  | 'neutral11'
  | 'neutral12'
  | 'text00'
  | 'text01'
  | 'text02'
  | 'text03'
  | 'text04'
  | 'shadowHigh'
  | 'shadowLow'
  | 'aquaGradient'
  | 'navyGradient'
  | 'downloadGradient'
  | 'uploadGradient';

export type Palette = Record<PaletteName, string>;

export const lightPalette: Palette = {
  aqua01: 'rgb(236, 249, 255)',
  aqua02: 'rgb(218, 244, 255)',
  aqua03: 'rgb(181, 233, 254)',
  aqua04: 'rgb(144, 221, 254)',
  aqua05: 'rgb(107, 210, 253)',
  aqua06: 'rgb(70, 199, 253)',
  aqua07: 'rgb(56, 159, 202)',
  aqua08: 'rgb(42, 119, 152)',
  aqua09: 'rgb(28, 80, 101)',
  aqua10: 'rgb(14, 40, 51)',
  green01: 'rgb(235, 250, 240)',
  green02: 'rgb(215, 245, 224)',
  green03: 'rgb(176, 235, 193)',
  green04: 'rgb(136, 224, 162)',
  green05: 'rgb(97, 214, 131)',
  green06: 'rgb(57, 204, 100)',
  green07: 'rgb(46, 163, 80)',
  green08: 'rgb(34, 122, 60)',
  green09: 'rgb(23, 82, 40)',
  green10: 'rgb(11, 41, 20)',
  lime01: 'rgb(245, 251, 233)',
  lime02: 'rgb(235, 247, 212)',
  lime03: 'rgb(215, 239, 168)',
  lime04: 'rgb(195, 230, 125)',
  lime05: 'rgb(175, 222, 81)',
  lime06: 'rgb(155, 214, 38)',
  lime07: 'rgb(124, 171, 30)',
  lime08: 'rgb(93, 128, 23)',
  lime09: 'rgb(62, 86, 15)',
  lime10: 'rgb(31, 43, 8)',
  navy01: 'rgb(233, 236, 242)',
  navy02: 'rgb(210, 216, 228)',
  navy03: 'rgb(165, 177, 202)',
  navy04: 'rgb(121, 138, 175)',
  navy05: 'rgb(76, 99, 149)',
  navy06: 'rgb(31, 60, 122)',
  navy07: 'rgb(25, 48, 98)',
  navy08: 'rgb(19, 36, 73)',
  navy09: 'rgb(12, 24, 49)',
  navy10: 'rgb(6, 12, 24)',
  orange01: 'rgb(254, 246, 233)',
  orange02: 'rgb(253, 237, 211)',
  orange03: 'rgb(251, 219, 167)',
  orange04: 'rgb(249, 202, 123)',
  orange05: 'rgb(247, 184, 79)',
  orange06: 'rgb(245, 166, 35)',
  orange07: 'rgb(196, 133, 28)',
  orange08: 'rgb(147, 100, 21)',
  orange09: 'rgb(98, 66, 14)',
  orange10: 'rgb(49, 33, 7)',
  purple01: 'rgb(246, 238, 252)',
  purple02: 'rgb(236, 220, 249)',
  purple03: 'rgb(218, 186, 244)',
  purple04: 'rgb(199, 151, 238)',
  purple05: 'rgb(181, 117, 233)',
  purple06: 'rgb(162, 82, 227)',
  purple07: 'rgb(130, 66, 182)',
  purple08: 'rgb(97, 49, 136)',
  purple09: 'rgb(65, 33, 91)',
  purple10: 'rgb(32, 16, 45)',
  red01: 'rgb(253, 235, 236)',
  red02: 'rgb(252, 216, 216)',
  red03: 'rgb(249, 176, 178)',
  red04: 'rgb(246, 137, 139)',
  red05: 'rgb(243, 97, 101)',
  red06: 'rgb(240, 58, 62)',
  red07: 'rgb(192, 46, 50)',
  red08: 'rgb(144, 35, 37)',
  red09: 'rgb(96, 23, 25)',
  red10: 'rgb(48, 12, 12)',
  uBlue01: 'rgb(230, 241, 255)',
  uBlue02: 'rgb(204, 226, 255)',
  uBlue03: 'rgb(153, 197, 255)',
  uBlue04: 'rgb(102, 169, 255)',
  uBlue05: 'rgb(51, 140, 255)',
  uBlue06: 'rgb(0, 111, 255)',
  uBlue07: 'rgb(0, 89, 204)',
  uBlue08: 'rgb(0, 67, 153)',
  uBlue09: 'rgb(0, 44, 102)',
  uBlue10: 'rgb(0, 22, 51)',
  yellow01: 'rgb(254, 251, 233)',
  yellow02: 'rgb(254, 246, 211)',
  yellow03: 'rgb(253, 238, 168)',
  yellow04: 'rgb(252, 229, 124)',
  yellow05: 'rgb(251, 221, 81)',
  yellow06: 'rgb(250, 212, 37)',
  yellow07: 'rgb(200, 170, 30)',
  yellow08: 'rgb(150, 127, 22)',
  yellow09: 'rgb(100, 85, 15)',
  yellow10: 'rgb(50, 42, 7)',
  neutral00: 'rgb(255, 255, 255)',
  neutral01: 'rgb(250, 251, 251)',
  neutral02: 'rgb(246, 246, 248)',
  neutral03: 'rgb(237, 237, 240)',
  neutral04: 'rgb(219, 220, 225)',
  neutral05: 'rgb(200, 203, 211)',
  neutral06: 'rgb(182, 185, 196)',
  neutral07: 'rgb(156, 160, 171)',
  neutral08: 'rgb(131, 134, 145)',
  neutral09: 'rgb(100, 103, 113)',
  neutral10: 'rgb(70, 72, 80)',
  neutral11: 'rgb(45, 46, 51)',
  neutral12: 'rgb(30, 30, 33)',
  text00: 'rgba(0, 0, 0, 1)',
  text01: 'rgba(0, 0, 0, 0.85)',
  text02: 'rgba(0, 0, 0, 0.65)',
  text03: 'rgba(0, 0, 0, 0.45)',
  text04: 'rgba(0, 0, 0, 0.2)',
  shadowHigh: 'rgba(0, 0, 0, 0.15) 0px 12px 48px',
  shadowLow: 'rgba(0, 0, 0, 0.15) 0px 4px 12px',
  aquaGradient: 'linear-gradient(90deg, rgb(107, 210, 253) 0%, rgb(56, 159, 202) 100%)',
  navyGradient: 'linear-gradient(90deg, rgb(76, 99, 149) 0%, rgb(19, 36, 73) 100%)',
  downloadGradient: 'linear-gradient(270deg, rgb(107, 210, 253) 0%, rgb(0, 111, 255) 100%)',
  uploadGradient: 'linear-gradient(90deg, rgb(105, 53, 148) 3.93%, rgb(162, 82, 227) 98.49%)',
};

export const darkPalette: Palette = {
  aqua01: 'rgb(212, 224, 230)',
  aqua02: 'rgb(196, 220, 230)',
  aqua03: 'rgb(163, 210, 229)',
  aqua04: 'rgb(130, 199, 229)',
  aqua05: 'rgb(96, 189, 228)',
  aqua06: 'rgb(60, 169, 215)',
  aqua07: 'rgb(48, 135, 172)',
  aqua08: 'rgb(36, 101, 129)',
  aqua09: 'rgb(24, 68, 86)',
  aqua10: 'rgb(12, 34, 43)',
  green01: 'rgb(212, 225, 216)',
  green02: 'rgb(194, 220, 202)',
  green03: 'rgb(158, 212, 174)',
  green04: 'rgb(122, 202, 146)',
  green05: 'rgb(87, 193, 118)',
  green06: 'rgb(48, 173, 85)',
  green07: 'rgb(39, 139, 68)',
  green08: 'rgb(29, 104, 51)',
  green09: 'rgb(20, 70, 34)',
  green10: 'rgb(9, 35, 17)',
  lime01: 'rgb(220, 226, 210)',
  lime02: 'rgb(212, 222, 191)',
  lime03: 'rgb(194, 215, 151)',
  lime04: 'rgb(176, 207, 112)',
  lime05: 'rgb(158, 200, 73)',
  lime06: 'rgb(132, 182, 32)',
  lime07: 'rgb(105, 145, 26)',
  lime08: 'rgb(79, 109, 20)',
  lime09: 'rgb(53, 73, 13)',
  lime10: 'rgb(26, 37, 7)',
  navy01: 'rgb(210, 212, 218)',
  navy02: 'rgb(189, 194, 205)',
  navy03: 'rgb(148, 159, 182)',
  navy04: 'rgb(109, 124, 158)',
  navy05: 'rgb(68, 89, 134)',
  navy06: 'rgb(26, 51, 104)',
  navy07: 'rgb(21, 41, 83)',
  navy08: 'rgb(16, 31, 62)',
  navy09: 'rgb(10, 20, 42)',
  navy10: 'rgb(5, 10, 20)',
  orange01: 'rgb(229, 221, 210)',
  orange02: 'rgb(228, 213, 190)',
  orange03: 'rgb(226, 197, 150)',
  orange04: 'rgb(224, 182, 111)',
  orange05: 'rgb(222, 166, 71)',
  orange06: 'rgb(208, 141, 30)',
  orange07: 'rgb(167, 113, 24)',
  orange08: 'rgb(125, 85, 18)',
  orange09: 'rgb(83, 56, 12)',
  orange10: 'rgb(42, 28, 6)',
  purple01: 'rgb(221, 214, 227)',
  purple02: 'rgb(212, 198, 224)',
  purple03: 'rgb(196, 167, 220)',
  purple04: 'rgb(179, 136, 214)',
  purple05: 'rgb(163, 105, 210)',
  purple06: 'rgb(138, 70, 193)',
  purple07: 'rgb(110, 56, 155)',
  purple08: 'rgb(82, 42, 116)',
  purple09: 'rgb(55, 28, 77)',
  purple10: 'rgb(27, 14, 38)',
  red01: 'rgb(228, 212, 212)',
  red02: 'rgb(227, 194, 194)',
  red03: 'rgb(224, 158, 160)',
  red04: 'rgb(221, 123, 125)',
  red05: 'rgb(219, 87, 91)',
  red06: 'rgb(204, 49, 53)',
  red07: 'rgb(163, 39, 42)',
  red08: 'rgb(122, 30, 31)',
  red09: 'rgb(82, 20, 21)',
  red10: 'rgb(41, 10, 10)',
  uBlue01: 'rgb(207, 217, 230)',
  uBlue02: 'rgb(184, 203, 230)',
  uBlue03: 'rgb(138, 177, 230)',
  uBlue04: 'rgb(92, 152, 230)',
  uBlue05: 'rgb(46, 126, 230)',
  uBlue06: 'rgb(0, 94, 217)',
  uBlue07: 'rgb(0, 76, 173)',
  uBlue08: 'rgb(0, 57, 130)',
  uBlue09: 'rgb(0, 37, 87)',
  uBlue10: 'rgb(0, 19, 43)',
  yellow01: 'rgb(229, 226, 210)',
  yellow02: 'rgb(229, 221, 190)',
  yellow03: 'rgb(228, 214, 151)',
  yellow04: 'rgb(227, 206, 112)',
  yellow05: 'rgb(226, 199, 73)',
  yellow06: 'rgb(212, 180, 31)',
  yellow07: 'rgb(170, 144, 26)',
  yellow08: 'rgb(128, 108, 19)',
  yellow09: 'rgb(85, 72, 13)',
  yellow10: 'rgb(42, 36, 6)',
  neutral00: 'rgb(14, 14, 14)',
  neutral01: 'rgb(20, 20, 21)',
  neutral02: 'rgb(35, 35, 38)',
  neutral03: 'rgb(54, 55, 60)',
  neutral04: 'rgb(78, 80, 87)',
  neutral05: 'rgb(116, 118, 127)',
  neutral06: 'rgb(155, 157, 167)',
  neutral07: 'rgb(171, 172, 179)',
  neutral08: 'rgb(186, 187, 191)',
  neutral09: 'rgb(205, 206, 209)',
  neutral10: 'rgb(222, 223, 225)',
  neutral11: 'rgb(238, 238, 240)',
  neutral12: 'rgb(250, 250, 251)',
  text00: 'rgba(255, 255, 255, 1)',
  text01: 'rgba(255, 255, 255, 0.85)',
  text02: 'rgba(255, 255, 255, 0.65)',
  text03: 'rgba(255, 255, 255, 0.45)',
  text04: 'rgba(255, 255, 255, 0.2)',
  shadowHigh: 'rgba(0, 0, 0, 0.6) 0px 12px 48px',
  shadowLow: 'rgba(0, 0, 0, 0.6) 0px 4px 12px',
  aquaGradient: 'linear-gradient(90deg, rgb(96, 189, 228) 0%, rgb(48, 135, 172) 100%)',
  navyGradient: 'linear-gradient(90deg, rgb(68, 89, 134) 0%, rgb(16, 31, 62) 100%)',
  downloadGradient: 'linear-gradient(270deg, rgb(107, 210, 253) 0%, rgb(0, 111, 255) 100%)',
  uploadGradient: 'linear-gradient(90deg, rgb(105, 53, 148) 3.93%, rgb(162, 82, 227) 98.49%)',
};
