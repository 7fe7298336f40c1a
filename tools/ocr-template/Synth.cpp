/*
 * Builds the character classes of the recognizer, each labelled by its GBK bytes, and makes
 * synthetic images of them. The class sets are all GB2312 hanzi, a frequency-ranked subset, or the
 * distinct characters of a text; the latter two are followed by or made of the same two-byte
 * filter, with ASCII and Chinese punctuation appended to the first two. GlyphRenderer keeps one
 * FreeType face, chosen by Open, and Render or RenderInBox return empty images until Open has
 * succeeded. RandomParams draws an AugmentParams, and Synthesize uses it to turn a large master
 * coverage image into a small grey patch. ComposeTextPage and PicturePage make whole pages with
 * and without text.
 */
#include "Synth.h"

#include "ocr/Gbk.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tsl::synth {

// Picks the length by code point range: one byte below 0x80, two below 0x800, three below 0x10000,
// otherwise four. For example U+4E00 gives E4 B8 80.
std::string Utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

namespace {

// Decodes UTF-8 into code points (invalid bytes skipped).
std::vector<char32_t> Decode(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4. A stray continuation byte, or a sequence cut off by the end of the
        // string, gives 0 and skips one byte. For example E4 B8 80 builds 0x4, then 0x138, then
        // 0x4E00.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

// Accepts a GBK byte string only when it converts to exactly one code point and that code point is
// not the replacement character U+FFFD.
bool MakeClass(const std::string& gbk, CharClass& out) {
    const std::vector<char32_t> cps = Decode(GbkToUtf8(gbk));
    if (cps.size() != 1 || cps[0] == 0xFFFD) {
        return false;
    }
    out = {gbk, cps[0]};
    return true;
}

std::vector<CharClass> SymbolClasses() {
    std::vector<CharClass> out;
    CharClass c;
    // Half-width ASCII as proportional Latin text sets it; the label is the one ASCII byte (a
    // GBK text of one character). Full-width digits and letters are the same shapes once their
    // size is normalised away, so they have no classes of their own. - _ ( ) , : ; ? ! ~ share
    // their shapes with Chinese marks (一 （ ） ， ： ； ？ ！ ～) and are told apart on the page
    // by size and neighbours; so are the capitals C O S V W X Z from their small letters.
    const std::string ascii = "0123456789"
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                              "abcdefghijklmnopqrstuvwxyz"
                              "./@%[]<>#&*+=\\{}";
    // Each ASCII class uses the character itself as its one-byte label and as its code point.
    for (char ch : ascii) {
        out.push_back({std::string(1, ch), static_cast<char32_t>(ch)});
    }
    // The middle dot is left out: once its size is normalised away it is any round blot.
    const std::string punct = "，。、；：？！“”‘’（）《》【】—…「」『』〈〉～";
    // Keeps only marks whose GBK form is exactly two bytes; any mark that converts otherwise gets
    // no class.
    for (char32_t cp : Decode(punct)) {
        const std::string gbk = Utf8ToGbk(Utf8(cp));
        if (gbk.size() == 2) {
            out.push_back({gbk, cp});
        }
    }
    return out;
}

std::vector<CharClass> Gb2312Hanzi() {
    std::vector<CharClass> out;
    CharClass c;
    // Walks the GB2312 hanzi area, rows 0xB0–0xF7 and cells 0xA1–0xFE. That is 72 × 94 = 6768
    // places; the skips below leave at most 6760 classes.
    for (int hi = 0xB0; hi <= 0xF7; ++hi) {
        for (int lo = 0xA1; lo <= 0xFE; ++lo) {
            if (hi == 0xD7 && lo >= 0xFA) {
                continue; // the five empty places of row 55
            }
            // The single-stroke radicals 丨丿丶 are left out: they occur in dictionaries,
            // not in running text, and any rule or edge on a picture looks like one of them.
            if (hi == 0xD8 && (lo == 0xAD || lo == 0xAF || lo == 0xBC)) {
                continue;
            }
            // MakeClass drops any place whose conversion fails, so the count can fall below 6760.
            if (MakeClass(std::string{char(hi), char(lo)}, c)) {
                out.push_back(c);
            }
        }
    }
    return out;
}

} // namespace

// Hanzi come first in GB2312 byte order, then the symbols, so a class's position in the vector
// depends on this concatenation order.
std::vector<CharClass> FullClassSet() {
    std::vector<CharClass> out = Gb2312Hanzi();
    const std::vector<CharClass> symbols = SymbolClasses();
    out.insert(out.end(), symbols.begin(), symbols.end());
    return out;
}

// The most frequent hanzi of modern printed Chinese, most frequent first.
const char* const kFrequentHanzi =
    "的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子那得于着下自之"
    "年过发后作里用道行所然家种事成方多经么去法学如都同现当没动面起看定天分还进好小部其些主样理"
    "心她本前开但因只从想实日军者意无力它与长把机十民第公此已工使情明性知全三又关点正业外将两高间"
    "由问很最重并物手应战向头文体政美相见被利什二等产或新己制身果加西斯月话合回特代内信表化老给世"
    "位次度门任常先海通教儿原东声提立及比员解水名真论处走义各入几口认条平系气题活尔更别打女变四神"
    "总何电数安少报才结反受目太量再感建务做接必场件计管期市直德资命山金指克许统区保至队形社便空决"
    "治展马科司五基眼书非则听白却界达光放强即像难且权思王象完设式色路记南品住告类求据程北边死张该"
    "交规万取拉格望觉术领共确传师观清今切院让识候带导争运笑飞风步改收根干造言联持组每济车亲极林服"
    "快办议往元英士证近失转夫令准布始怎呢存未远叫台单影具罗字爱击流备兵连调深商算质团集百需价花党"
    "华城石级整府离况亚请技际约示复病息究线似官火断精满支视消越器容照须九增研写称企八功吗包片史委"
    "乎查轻易早曾除农找装广显吧阿李标谈吃图念六引历首医局突专费号尽另周较注语仅考落青随选列武红响"
    "虽推势参希古众构房半节土投某案黑维革划敌致陈律足态护七兴派孩验责营星够章音跟志底站严巴例防族"
    "供效续施留讲型料终答紧黄绝奇察母京段依批群项故按河米围江织害斗双境客纪采举杀攻父苏密低朝友诉"
    "止细愿千值仍男钱破网热助倒育属坐帝限船脸职速刻乐否刚威毛状率甚独球般普怕弹校苦创假久错承印晚"
    "兰试股拿脑预谁益阳若哪微尼继送急血惊伤素药适波夜省初喜卫源食险待述陆习置居劳财环排福纳欢雷警"
    "获模充负云停木游龙树疑层冷洲冲射略范竟句室异激汉村哈策演简卡罪判担州静退既衣您宗积余痛检差富"
    "灵协角占配征修皮挥胜降阶审沉坚善妈刘读啊超免压银买皇养伊怀执副乱抗犯追帮宣佛岁航优怪香著田铁"
    "控税左右份穿艺背阵草脚概恶块顿敢守酒岛托央户烈洋哥索胡款靠评版宝座释景顾弟登货互付伯慢欧换闻"
    "危忙核暗姐介坏讨丽良序升监临亮露永呼味野架域沙掉括舰鱼杂误湾吉减编楚肯测败屋跑梦散温困剑渐封"
    "救贵枪缺楼县尚毫移娘朋画班智亦耳恩短掌恐遗固席松秘谢鲁遇康虑幸均销钟诗藏赶剧票损忽巨炮旧端探"
    "湖录叶春乡附吸予礼港雨呀板庭妇归睛饭额含顺输摇招婚脱补谓督毒油疗旅泽材灭逐莫笔亡鲜词圣择寻厂"
    "睡博勒烟授诺伦岸奥唐卖俄炸载洛健堂旁宫喝借君禁阴园谋宋避抓荣姑孙逃牙束跳顶玉镇雪午练迫爷篇肉"
    "嘴馆遍凡础洞卷坦牛宁纸诸训私庄祖丝翻暴森塔默握戏隐熟骨访弱蒙歌店鬼软典欲萨伙遭盘爸扩盖弄雄稳"
    "忘亿刺拥徒姆杨齐赛趣曲刀床迎冰虚玩析窗醒妻透购替塞努休虎扬途侵刑绿兄迅套贸毕唯谷轮库迹尤竞街"
    "促延震弃甲伟麻川申缓潜闪售灯针哲络抵朱埃抱鼓植纯夏忍页杰筑折郑贝尊吴秀混臣雅振染盛怒舞圆搞狂"
    "措姓残秋培迷诚宽宇猛摆梅毁伸摩盟末乃悲拍丁赵硬麦蒋操耶阻订彩抽赞魔纷沿喊违妹浪汇币丰蓝殊献桌"
    "啦瓦莱援译夺汽烧距裁偏符勇触课敬哭懂墙袭召罚侠厅拜巧侧韩冒债曼融惯享戴童犹乘挂奖绍厚纵障讯涉"
    "彻刊丈爆乌役描洗玛患妙镜唱烦签仙彼弗症仿倾牌陷鸟轰咱菜闭奋庆撤泪茶疾缘播朗杜奶季丹狗尾仪偷奔"
    "珠虫驻孔宜艾桥淡翼恨繁寒伴叹旦愈潮粮缩罢聚径恰挑袋灰捕徐珍幕映裂泰隔启尖忠累炎暂估泛荒偿横拒"
    "瑞忆孤鼻闹羊呆厉衡胞零穷舍码赫婆魂灾洪腿胆津俗辩胸晓劲贫仁偶辑邦恢赖圈摸仰润堆碰艇稍迟辆废净"
    "凶署壁御奉旋冬矿抬蛋晨伏吹鸡倍糊秦盾杯租骑乏隆诊奴摄丧污渡旗甘耐凭扎抢绪粗肩梁幻菲皆碎宙叔岩"
    "荡综爬荷悉蒂返井壮薄悄扫敏碍殖详迪矛霍允幅撒剩凯颗骂赏液番箱贴漫酸郎腰舒眉忧浮辛恋餐吓挺励辞"
    "艘键伍峰尺昨黎辈贯侦滑券崇扰宪绕趋慈乔阅汗枝拖墨胁插箭腊粉泥氏彭拔骗凤慧媒佩愤扑龄驱惜豪掩兼"
    "跃尸肃帕驶堡届欣惠册储飘桑闲惨洁踪勃宾频仇磨递邪撞拟滚奏巡颜剂绩贡疯坡瞧截燃焦殿伪柳锁逼颇昏"
    "劝呈搜勤戒驾漂饮曹朵仔柔俩孟腐幼践籍牧凉牲佳娜浓芳稿竹腹跌逻垂遵脉貌柏狱猜怜惑陶兽帐饰贷昌叙"
    "躺钢沟寄扶铺邓寿惧询汤盗肥尝匆辉奈扣廷澳嘛董迁凝慰厌脏腾幽怨鞋丢埋泉涌辖躲晋紫艰魏吾慌祝邮吐"
    "狠鉴曰械咬邻赤挤弯椅陪割揭韦悟聪雾锋梯猫祥阔誉筹丛牵鸣沈阁穆屈旨袖猎臂蛇贺柱抛鼠瑟戈牢逊迈欺"
    "吨琴衰瓶恼燕仲诱狼池疼卢仗冠粒遥吕玄尘冯抚浅敦纠钻晶岂峡苍喷耗凌敲菌赔涂粹扁亏寂煤熊恭湿循暖"
    "糖赋抑秩帽哀宿踏烂袁侯抖夹昆肝擦猪炼恒慎搬纽纹玻渔磁铜齿跨押怖漠疲叛遣兹祭醉拳弥斜档稀捷肤疫"
    "肿豆削岗晃吞宏癌肚隶履涨耀扭坛拨沃绘伐堪仆郭牺歼墓雇廉契拼惩捉覆刷劫嫌瓜歇雕闷乳串娃缴唤赢莲"
    "霸桃妥瘦搭赴岳嘉舱俊址庞耕锐缝悔邀玲惟斥宅添挖呵讼氧浩羽斤酷掠妖祸侍乙妨贪挣汪尿莉悬唇翰仓轨"
    "枚盐览傅帅庙芬屏寺胖璃愚滴疏萧姿颤丑劣柯寸扔盯辱匹俱辨饿蜂哦腔郁溃谨糟葛苗肠忌溜鸿爵鹏鹰笼丘"
    "桂滋聊挡纲肌茨壳痕碗穴膀卓贤卧膜毅锦欠哩函茫昂薛皱夸豫胃舌剥傲拾窝睁携陵哼棉晴铃填饲渴吻扮逆"
    "脆喘罩卜炉柴愉绳胎蓄眠竭喂傻慕浑奸扇柜悦拦诞饱乾泡贼亭夕爹酬儒姻卵氛泄杆挨僧蜜吟猩遂狭肖甜霞"
    "驳裕顽於摘矮秒卿畜咽披辅勾盆疆赌塑畏吵囊嗯泊肺骤缠冈羞瞪吊贾漏斑涛悠鹿俘锡卑葬铭滩嫁催璇翅盒"
    "蛮矣潘歧赐鲍锅廊拆灌勉盲宰佐啥胀扯禧辽抹筒棋裤唉朴咐孕誓喉妄拘链驰栏逝窃艳臭纤玑棵趁匠盈翁愁"
    "瞬婴孝颈倘浙谅蔽畅赠妮莎尉冻跪闯葡後厨鸭颠遮谊圳吁仑辟瘤嫂陀框谭亨钦庸歉芝吼甫衫摊宴嘱衷娇陕"
    "矩浦讶耸裸碧摧薪淋耻胶屠鹅饥盼脖虹翠崩账萍逢赚撑翔倡绵猴枯巫昭怔渊凑溪蠢禅阐旺寓藤匪伞碑挪琼"
    "脂谎慨菩萄狮掘抄岭晕逮砍掏狄晰罕挽脾舟痴蔡剪脊弓懒叉拐喃僚捐姊骚拓歪粘柄坑陌窄湘兆崖骄刹鞭芒"
    "筋聘钩棍嚷腺弦焰耍俯厘愣厦恳饶钉寡憾摔叠惹喻谱愧煌徽溶坠煞巾滥洒堵瓷咒姨棒郡浴媚稣淮哎屁漆淫"
    "巢吩撰啸滞玫硕钓蝶膝姚茂躯吏猿寨恕渠戚辰舶颁惶狐讽笨袍嘲啡泼衔倦涵雀旬僵撕肢垄夷逸茅侨舆窑涅"
    "蒲谦杭噢弊勋刮郊凄捧浸砖鼎篮蒸饼亩肾陡爪兔殷贞荐哑炭坟眨搏咳拢舅昧擅爽咖搁禄雌哨巩绢螺裹昔轩"
    "谬谍龟媳姜瞎冤鸦蓬巷琳栽沾诈斋瞒彪厄咨纺罐桶壤糕颂膨谐垒咕隙辣绑宠嘿兑霉挫稽辐乞纱裙嘻哇绣杖"
    "塘衍轴攀膊譬斌祈踢肆坎轿棚泣屡躁邱凰溢椎砸趟帘帆栖窜丸斩堤塌贩厢掀喀乖谜捏阎滨虏匙芦苹卸沼钥"
    "株祷剖熙哗劈怯棠胳桩瑰娱娶沫嗓蹲焚淘嫩韵衬匈钧竖峻豹捞菊鄙魄兜哄颖镑屑蚁壶怡渗秃迦旱哟咸焉谴"
    "宛稻铸锻伽詹毙恍贬烛骇芯汁桓坊驴朽靖佣汝碌迄冀荆崔雁绅珊榜诵傍彦醇笛禽勿娟瞄幢寞睹贿踩霆呜拱"
    "妃蔑谕缚诡篷淹腕煮倩卒勘馨逗甸贱炒灿敞蜡囚栗辜垫妒魁谣寇蛙蚀嗅庇伺矣";

// Takes the first `hanzi` distinct list characters whose GBK form is two bytes with a lead byte in
// 0xB0–0xF7. Characters outside that area, and repeats, are passed over without counting. A
// `hanzi` of zero or less yields symbols only.
std::vector<CharClass> QuickClassSet(int hanzi) {
    std::vector<CharClass> out;
    std::set<char32_t> seen;
    for (char32_t cp : Decode(kFrequentHanzi)) {
        // The check runs before each character, so the loop stops as soon as the quota is filled.
        if (int(out.size()) >= hanzi) {
            break;
        }
        const std::string gbk = Utf8ToGbk(Utf8(cp));
        if (gbk.size() == 2 && uint8_t(gbk[0]) >= 0xB0 && uint8_t(gbk[0]) <= 0xF7 &&
            seen.insert(cp).second) {
            // The later sort compares std::string, which orders bytes as unsigned char, so 0xB0…
            // sorts before 0xD8… exactly as in Gb2312Hanzi.
            out.push_back({gbk, cp});
        }
    }
    // Template order is GB2312 order, as in the full set.
    std::sort(out.begin(), out.end(),
              [](const CharClass& a, const CharClass& b) { return a.gbk < b.gbk; });
    const std::vector<CharClass> symbols = SymbolClasses();
    out.insert(out.end(), symbols.begin(), symbols.end());
    return out;
}

// Keeps first-appearance order. It skips controls, the space, the ideographic space U+3000 and
// DEL, and the seen set drops repeats before conversion is tried.
std::vector<CharClass> ClassSetFromText(const std::string& utf8) {
    std::vector<CharClass> out;
    std::set<char32_t> seen;
    for (char32_t cp : Decode(utf8)) {
        if (cp <= 0x20 || cp == 0x3000 || cp == 0x7F || !seen.insert(cp).second) {
            continue;
        }
        const std::string gbk = Utf8ToGbk(Utf8(cp));
        // Only characters with a two-byte GBK form become classes; anything converting to another
        // length is dropped.
        if (gbk.size() == 2) {
            out.push_back({gbk, cp});
        }
    }
    return out;
}

// Paths are fixed font files; faceHint is matched against family names by Open to pick one face
// out of a collection file.
std::vector<FontSpec> TrainingFonts() {
    return {
        {"NotoSansSC-Regular", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "CJK SC"},
        {"NotoSansSC-Bold", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "CJK SC"},
        {"NotoSerifSC-Bold", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc", "CJK SC"},
        {"UMing", "/usr/share/fonts/truetype/arphic/uming.ttc", "UMing CN"},
        {"UKai", "/usr/share/fonts/truetype/arphic/ukai.ttc", "UKai CN"},
        {"ZenHei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "Zen Hei"},
        {"MicroHei", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "Micro Hei"},
    };
}

FontSpec HeldOutFont() {
    return {"NotoSerifSC-Regular", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
            "CJK SC"};
}

FontSpec ExtraEvalFont() {
    return {"UKai", "/usr/share/fonts/truetype/arphic/ukai.ttc", "UKai CN"};
}

// Owns the FreeType library and the currently open face; the destructor frees the face before the
// library.
struct GlyphRenderer::Impl {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
};

GlyphRenderer::GlyphRenderer() : impl_(std::make_unique<Impl>()) {
    // If initialisation fails, lib stays null and every Open returns false.
    FT_Init_FreeType(&impl_->lib);
}

GlyphRenderer::~GlyphRenderer() {
    if (impl_->face) {
        FT_Done_Face(impl_->face);
    }
    if (impl_->lib) {
        FT_Done_FreeType(impl_->lib);
    }
}

// Closes the previous face first, so a failed Open leaves the renderer with no face and Render
// returns empty images. The first FT_New_Face uses index -1 only to read num_faces. Each face is
// then opened to read its family, and the first whose family contains faceHint but not "Mono"
// wins. With no match or an empty hint, face 0 is used.
bool GlyphRenderer::Open(const FontSpec& font) {
    if (!impl_->lib) {
        return false;
    }
    if (impl_->face) {
        FT_Done_Face(impl_->face);
        impl_->face = nullptr;
    }
    FT_Face probe = nullptr;
    if (FT_New_Face(impl_->lib, font.path.c_str(), -1, &probe) != 0) {
        return false;
    }
    const long faces = probe->num_faces;
    FT_Done_Face(probe);
    long chosen = 0;
    for (long i = 0; i < faces; ++i) {
        FT_Face f = nullptr;
        if (FT_New_Face(impl_->lib, font.path.c_str(), i, &f) == 0) {
            const std::string family = f->family_name ? f->family_name : "";
            FT_Done_Face(f);
            if (!font.faceHint.empty() && family.find(font.faceHint) != std::string::npos &&
                family.find("Mono") == std::string::npos) {
                chosen = i;
                break;
            }
        }
    }
    return FT_New_Face(impl_->lib, font.path.c_str(), chosen, &impl_->face) == 0;
}

// Crops RenderInBox's em box to the bounding rectangle of its nonzero pixels, dropping baseline
// and advance. Returns empty when the box holds no ink.
cv::Mat GlyphRenderer::Render(char32_t ch, int pixelSize) const {
    int advance = 0;
    cv::Mat box = RenderInBox(ch, pixelSize, advance);
    if (box.empty()) {
        return {};
    }
    cv::Mat nz;
    cv::findNonZero(box, nz);
    if (nz.empty()) {
        return {};
    }
    return box(cv::boundingRect(nz)).clone();
}

cv::Mat GlyphRenderer::RenderInBox(char32_t ch, int pixelSize, int& advance) const {
    FT_Face face = impl_->face;
    // The pixel size is set on every call, so one renderer serves any size. Rendering is unhinted,
    // and only 8-bit grey bitmaps are accepted.
    if (!face || FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0) {
        return {};
    }
    const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(ch));
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) {
        return {};
    }
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.rows == 0 || bm.width == 0) {
        return {};
    }
    // advance.x is 26.6 fixed point, so >> 6 gives whole pixels. The advance is never less than
    // half the em, so even narrow marks get a box.
    advance = std::max<int>(pixelSize / 2, int(face->glyph->advance.x >> 6));
    // The baseline is placed at 0.88 of the em from the top. With pixelSize 40 the ascender is 35,
    // so a glyph whose bitmap_top is 33 starts at row 2.
    const int ascender = int(std::lround(pixelSize * 0.88));
    cv::Mat box(pixelSize, std::max(advance, int(bm.width)), CV_8UC1, cv::Scalar(0));
    const int top = ascender - face->glyph->bitmap_top;
    // A negative bearing is clamped to column 0. Rows above or below the box and columns past its
    // width are clipped, never written.
    const int left = std::max(0, int(face->glyph->bitmap_left));
    for (unsigned r = 0; r < bm.rows; ++r) {
        const int y = top + int(r);
        if (y < 0 || y >= box.rows) {
            continue;
        }
        for (unsigned c = 0; c < bm.width; ++c) {
            const int x = left + int(c);
            if (x < box.cols) {
                box.at<uint8_t>(y, x) = bm.buffer[r * unsigned(std::abs(bm.pitch)) + c];
            }
        }
    }
    return box;
}

// Every parameter scales linearly with strength; at 0 the result is an undistorted print on paper
// 245 with ink 15. At strength 1 the ranges are: rotation ±2°, aspect 0.9–1.1, blur up to 1.3,
// noise up to 4, paper 175–245, ink 15–70, gradient ±40 and shifts ±2 px. The ten draws happen in
// a fixed order, so reordering them changes every patch made from a given seed.
AugmentParams RandomParams(std::mt19937& rng, double targetHeight, double strength) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    AugmentParams p;
    p.targetHeight = targetHeight;
    p.rotationDeg = 2.0 * strength * u(rng);
    p.aspect = 1.0 + 0.10 * strength * u(rng);
    // Thin strokes of a light font survive less erosion than heavy ones gain by dilation.
    const double stroke = u(rng);
    // This gives −0.7 to +1.6 master pixels at strength 1.
    p.strokeDelta = strength * (stroke < 0 ? 0.7 : 1.6) * stroke;
    p.blurSigma = strength * 1.3 * u01(rng);
    p.noiseSigma = strength * 4.0 * u01(rng);
    p.paper = 245 - int(strength * 70 * u01(rng));
    p.ink = 15 + int(strength * 55 * u01(rng));
    p.gradient = strength * 40 * u(rng);
    p.shiftX = int(std::lround(strength * 2 * u(rng)));
    p.shiftY = int(std::lround(strength * 2 * u(rng)));
    return p;
}

cv::Mat Synthesize(const cv::Mat& master, int masterSize, const AugmentParams& p,
                   std::mt19937& rng) {
    if (master.empty()) {
        return {};
    }
    cv::Mat glyph = master;
    // Stroke weight on the large master, where one pixel is a fraction of a stroke.
    if (std::fabs(p.strokeDelta) >= 0.5) {
        const int k = 2 * int(std::lround(std::fabs(p.strokeDelta) / 2 + 0.25)) + 1;
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
        cv::Mat padded;
        // Padding by k lets dilation grow past the master's edge instead of being clipped there.
        cv::copyMakeBorder(master, padded, k, k, k, k, cv::BORDER_CONSTANT, 0);
        if (p.strokeDelta > 0) {
            cv::dilate(padded, glyph, kernel);
        } else {
            cv::erode(padded, glyph, kernel);
            // If erosion leaves fewer than 4 pixels above 100, the padded master is kept
            // unchanged, so thin strokes are not wiped out.
            if (cv::countNonZero(glyph > 100) < 4) {
                glyph = padded;
            }
        }
    }
    // The margin is at least 12 px or 0.6 of the target height. For example, a 100-pixel master at
    // target 28 gives scale 0.28, margin 16, and a 60 × 60 patch.
    const double scale = p.targetHeight / masterSize;
    const double sx = scale * p.aspect, sy = scale;
    const int margin = std::max(12, int(p.targetHeight * 0.6));
    const int outW = int(std::ceil(glyph.cols * sx)) + 2 * margin;
    const int outH = int(std::ceil(glyph.rows * sy)) + 2 * margin;
    const double a = p.rotationDeg * CV_PI / 180.0;
    const double cx = glyph.cols / 2.0, cy = glyph.rows / 2.0;
    // Rotation and scaling are about the glyph centre; the translation then puts that centre at
    // the patch centre plus the shift. INTER_AREA averages when shrinking from the large master.
    cv::Matx23d m(sx * std::cos(a), -sy * std::sin(a), 0, sx * std::sin(a), sy * std::cos(a), 0);
    m(0, 2) = outW / 2.0 + p.shiftX - (m(0, 0) * cx + m(0, 1) * cy);
    m(1, 2) = outH / 2.0 + p.shiftY - (m(1, 0) * cx + m(1, 1) * cy);
    cv::Mat cover;
    cv::warpAffine(glyph, cover, cv::Mat(m), cv::Size(outW, outH), cv::INTER_AREA,
                   cv::BORDER_CONSTANT, 0);
    cv::Mat coverF;
    cover.convertTo(coverF, CV_32F, 1.0 / 255.0);
    if (p.blurSigma > 0.05) {
        cv::GaussianBlur(coverF, coverF, cv::Size(0, 0), p.blurSigma);
    }
    cv::Mat page(outH, outW, CV_32F);
    for (int y = 0; y < outH; ++y) {
        float* row = page.ptr<float>(y);
        const float* c = coverF.ptr<float>(y);
        for (int x = 0; x < outW; ++x) {
            // Paper brightness varies across the patch by the full gradient horizontally and by
            // half of it vertically; gradient 40 gives paper −20 at the left edge and +20 at the
            // right. Coverage 1 gives pure ink, and coverage 0 gives paper.
            const double paper = p.paper + p.gradient * (double(x) / outW - 0.5) +
                                 0.5 * p.gradient * (double(y) / outH - 0.5);
            row[x] = float(paper + (p.ink - paper) * c[x]);
        }
    }
    if (p.noiseSigma > 0.1) {
        cv::Mat noise(outH, outW, CV_32F);
        // The noise generator is seeded from two draws of rng, so noise is reproducible from the
        // same mt19937 state.
        cv::RNG noiseRng(uint64_t(rng()) << 32 | rng());
        noiseRng.fill(noise, cv::RNG::NORMAL, 0.0, p.noiseSigma);
        page += noise;
    }
    cv::Mat out;
    // convertTo saturates, so bright paper plus noise clips at 255 and dark ink minus noise clips
    // at 0.
    page.convertTo(out, CV_8U);
    return out;
}

// A page of printed Chinese lines (dark on paper), characters of `size` pixels.
cv::Mat ComposeTextPage(GlyphRenderer& font, const std::vector<char32_t>& text, int size,
                        std::mt19937& rng) {
    // Lays glyphs left to right inside 60-pixel margins and cycles the text up to four times its
    // length. Empty text never enters the loop, so the modulo never divides by zero.
    const int W = 900, H = 1200;
    cv::Mat cover(H, W, CV_8UC1, cv::Scalar(0));
    int x = 60, y = 60;
    size_t k = 0;
    while (y + size < H - 60 && k < text.size() * 4) {
        const char32_t ch = text[k++ % text.size()];
        int adv = 0;
        const cv::Mat g = font.RenderInBox(ch, size, adv);
        // A character the font lacks leaves a half-em gap instead of stopping the line.
        if (g.empty()) {
            x += size / 2;
            continue;
        }
        // Wraps at the right margin with a line pitch of 1.6 em, and stops when the next line
        // would reach the bottom margin.
        if (x + g.cols >= W - 60) {
            x = 60;
            y += int(size * 1.6);
            if (y + size >= H - 60) {
                break;
            }
        }
        cv::Mat dst = cover(cv::Rect(x, y, g.cols, g.rows));
        // Taking the maximum keeps the darker ink where neighbouring boxes overlap.
        cv::max(dst, g, dst);
        x += std::max(adv, g.cols) + size / 10;
    }
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat page(H, W, CV_8UC1);
    // Paper is 190–240 and ink 20–70, and paper darkens by up to 25 from left to right.
    const double paper = 190 + 50 * u(rng), ink = 20 + 50 * u(rng);
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
            const double p = paper - 25.0 * c / W;
            page.at<uint8_t>(r, c) =
                cv::saturate_cast<uint8_t>(p + (ink - p) * cover.at<uint8_t>(r, c) / 255.0);
        }
    }
    cv::GaussianBlur(page, page, cv::Size(0, 0), 0.6 + 0.6 * u(rng));
    // Noise is added in 16-bit so negative sums survive until convertTo saturates back to 0–255.
    cv::Mat noise(H, W, CV_16SC1);
    cv::randn(noise, 0, 4);
    cv::Mat p16;
    page.convertTo(p16, CV_16S);
    p16 += noise;
    p16.convertTo(page, CV_8U);
    return page;
}

// The background is 200–240. Unless the page is blank, 25 shapes follow, taking turns as circle,
// rectangle and line with random shades. A blurred texture of 0–60 is then subtracted; the 8-bit
// subtraction saturates at 0.
cv::Mat PicturePage(std::mt19937& rng, bool blank) {
    const int W = 900, H = 1200;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat page(H, W, CV_8UC1, cv::Scalar(200 + int(40 * u(rng))));
    if (!blank) {
        for (int i = 0; i < 25; ++i) {
            const cv::Point p(int(u(rng) * W), int(u(rng) * H));
            const cv::Scalar shade(int(255 * u(rng)));
            if (i % 3 == 0) {
                cv::circle(page, p, 20 + int(u(rng) * 150), shade, -1, cv::LINE_AA);
            } else if (i % 3 == 1) {
                cv::rectangle(page,
                              cv::Rect(p.x, p.y, 30 + int(u(rng) * 200), 30 + int(u(rng) * 200)),
                              shade, -1);
            } else {
                cv::line(page, p, {int(u(rng) * W), int(u(rng) * H)}, shade, 1 + int(u(rng) * 6),
                         cv::LINE_AA);
            }
        }
        cv::Mat tex(H, W, CV_8UC1);
        cv::randu(tex, 0, 60);
        cv::GaussianBlur(tex, tex, cv::Size(0, 0), 4);
        page = page - tex;
    }
    cv::Mat noise(H, W, CV_8UC1);
    // Every page, blank or not, gets light uniform noise of 0–5, added with 8-bit saturation.
    cv::randu(noise, 0, 6);
    page += noise;
    return page;
}

} // namespace tsl::synth
