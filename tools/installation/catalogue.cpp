/*
 * Builds the in-memory catalogue of teaching cases: a folder table, a unit table, one CaseEntry
 * per case with its findings and English and Chinese text, and the fundus photographs each case
 * shows. caseLibrary is the only function outside the anonymous namespace. For each case it calls
 * the dr or rop lambda, which goes through add to append the case and then attaches images from
 * drImages or ropImages; both of those build every entry through image. Image ids and file names
 * come from the case's screen number, so two cases sharing a screen would get the same ids and
 * files. The small flag keeps only two cases, and a final pass drops units and folders that no
 * longer hold a case.
 */
#include "catalogue.h"

namespace installation {

namespace {

// 45-degree photographs: about 7.6 disc diameters across the field.
constexpr double drFieldDD = 7.6;
// 130-degree wide-field views of an infant eye.
constexpr double ropFieldDD = 16.0;
// Shared by every DR and ROP view built below. Together with the per-kind field width, it forms
// each FundusView.
constexpr double fieldFraction = 0.96;

QString eyeWord(Eye eye)
{
    return eye == Eye::Right ? QStringLiteral("right eye") : QStringLiteral("left eye");
}

QString eyeTag(Eye eye)
{
    // Lowercase od/os abbreviations used inside file names, so left and right photographs of the
    // same screen and field never share a file name.
    return eye == Eye::Right ? QStringLiteral("od") : QStringLiteral("os");
}

// One photograph of a case: "<prefix><screen>_<tag>_<eye>.jpg", titled with the eye.
ImageEntry image(int imageId, const char *prefix, int screen, const char *tag, const char *title, Eye eye, const FundusView &view)
{
    ImageEntry e;
    e.imageId = imageId;
    // The screen is zero-padded to two digits. For example, prefix "dr", screen 1, tag "f2" and
    // the right eye give "dr01_f2_od.jpg", named "Field 2 - Macula (right eye)".
    e.file = QStringLiteral("%1%2_%3_%4.jpg").arg(QLatin1String(prefix)).arg(screen, 2, 10, QLatin1Char('0')).arg(QLatin1String(tag), eyeTag(eye));
    e.name = QStringLiteral("%1 (%2)").arg(QLatin1String(title), eyeWord(eye));
    e.view = view;
    // Both flags start off here; drImages and ropImages switch them on per view.
    e.markers = false;
    e.ignoreCalibration = false;
    return e;
}

// The seven standard fields; field 8 here stands for a fluorescein angiogram
// frame centred between disc and macula.
QVector<ImageEntry> drImages(int screen, Eye eye, const QVector<int> &fields)
{
    // Indexed by field number minus one. Field 1 sits at the origin, so every other centre is an
    // offset from the disc field.
    struct Field { QPointF centre; const char *title; const char *tag; };
    static const Field table[] = {
        {QPointF(0, 0), "Field 1 - Optic disc", "f1"},
        {QPointF(2.5, -0.3), "Field 2 - Macula", "f2"},
        {QPointF(5.3, -0.3), "Field 3 - Temporal to macula", "f3"},
        {QPointF(2.8, 3.3), "Field 4 - Superotemporal", "f4"},
        {QPointF(2.8, -3.7), "Field 5 - Inferotemporal", "f5"},
        {QPointF(-2.2, 3.3), "Field 6 - Superonasal", "f6"},
        {QPointF(-2.2, -3.7), "Field 7 - Inferonasal", "f7"},
        {QPointF(1.3, -0.2), "Fluorescein angiogram, late phase (reference)", "fa"},
    };
    QVector<ImageEntry> out;
    // Slot counts entries in output order, not field numbers, so ids stay consecutive. For case
    // 1's list {1,2,3,4,5,6,8}, the ids are 11 to 17, and the angiogram frame (field 8) gets 17.
    int slot = 0;
    for (int f : fields) {
        // Precondition: each value in fields must be 1 to 8, because it indexes the eight-row
        // table directly.
        const Field &d = table[f - 1];
        ++slot;
        // The last FundusView member is true only for the angiogram frame; every photograph field
        // passes false.
        ImageEntry e = image(screen * 10 + slot, "dr", screen, d.tag, d.title, eye, FundusView{d.centre, fieldFraction, drFieldDD, f == 8});
        // Only the disc and macula fields carry markers.
        e.markers = f == 1 || f == 2;
        // The angiogram frame is the only DR image excluded from calibration.
        e.ignoreCalibration = f == 8;
        out << e;
    }
    return out;
}

QVector<ImageEntry> ropImages(int screen, Eye eye)
{
    struct View { QPointF centre; const char *title; const char *tag; };
    static const View table[] = {
        {QPointF(1.2, 0), "Posterior pole", "posterior"},
        {QPointF(5.0, -0.3), "Temporal retina", "temporal"},
        {QPointF(-3.6, 0), "Nasal retina", "nasal"},
        {QPointF(1.0, 4.2), "Superior retina", "superior"},
        {QPointF(1.0, -4.2), "Inferior retina", "inferior"},
    };
    QVector<ImageEntry> out;
    // Always the same five views in table order, with ids screen*10+1 to +5. Baby A in the full
    // library (screen 8) gets ids 81 to 85 and files such as "rop08_posterior_od.jpg"; in the
    // small library (screen 2) it gets 21 to 25 and "rop02_…".
    for (int k = 0; k < 5; ++k) {
        const View &d = table[k];
        ImageEntry e = image(screen * 10 + k + 1, "rop", screen, d.tag, d.title, eye, FundusView{d.centre, fieldFraction, ropFieldDD, false});
        // Only the posterior pole view has markers, and ignoreCalibration stays false for all ROP
        // views.
        e.markers = k == 0;
        out << e;
    }
    return out;
}

} // namespace

// Returns the case library. When small is true, it keeps only case 1 and Baby A and trims folders
// and units to match; otherwise it returns all seven DR cases, the four ROP babies and the
// calibration case.
Catalogue caseLibrary(bool small)
{
    Catalogue c;
    // Each row holds an id, English and Chinese names, a kind string and one more integer. Ids
    // need not be contiguous: the calibration folder is 8, and units refer to folders by this id.
    c.folders = {
        {1, QStringLiteral("Proliferative diabetic retinopathy"), QStringLiteral("增殖性糖尿病视网膜病变"), QStringLiteral("DR"), 1},
        {2, QStringLiteral("Severe non-proliferative DR"), QStringLiteral("重度非增殖性糖尿病视网膜病变"), QStringLiteral("DR"), 2},
        {3, QStringLiteral("Diabetic macular oedema"), QStringLiteral("糖尿病黄斑水肿"), QStringLiteral("DR"), 3},
        {4, QStringLiteral("ROP zone I"), QStringLiteral("早产儿视网膜病变 I 区"), QStringLiteral("ROP"), 1},
        {5, QStringLiteral("ROP zone II"), QStringLiteral("早产儿视网膜病变 II 区"), QStringLiteral("ROP"), 2},
        // Never listed by the case chooser: images kept for calibration work.
        {8, QStringLiteral("Calibration images"), QStringLiteral("校准图像"), QStringLiteral("DR"), 9},
    };
    // The last value in each row is the folder id, which the filter below matches against
    // FolderEntry ids; unit 6 belongs to the calibration folder 8.
    c.units = {
        {1, QStringLiteral("Proliferative DR"), QStringLiteral("增殖期病变"), 1},
        {2, QStringLiteral("Severe NPDR"), QStringLiteral("重度非增殖期病变"), 2},
        {3, QStringLiteral("Macular oedema"), QStringLiteral("黄斑水肿"), 3},
        {4, QStringLiteral("ROP zone I"), QStringLiteral("ROP I 区"), 4},
        {5, QStringLiteral("ROP zone II"), QStringLiteral("ROP II 区"), 5},
        {6, QStringLiteral("Calibration"), QStringLiteral("校准"), 8},
    };

    // Fills the fields common to both kinds and appends the case. Titles and intros are decoded as
    // UTF-8 because they carry Chinese text; va and valog are read as Latin-1. The returned
    // reference points into c.cases, and a later append may move its storage, so callers must use
    // it before adding the next case.
    auto add = [&](bool rop, int screen, int unit, Eye eye, quint32 seed, const FundusFindings &f, const char *va,
                   const char *valog, const char *te, const char *tz, const char *ie, const char *iz) -> CaseEntry & {
        CaseEntry e;
        e.screenId = screen;
        e.unitId = unit;
        e.titleEnglish = QString::fromUtf8(te);
        e.titleChinese = QString::fromUtf8(tz);
        e.introEnglish = QString::fromUtf8(ie);
        e.introChinese = QString::fromUtf8(iz);
        e.rop = rop;
        e.eye = eye;
        e.seed = seed;
        e.findings = f;
        e.va = QString::fromLatin1(va);
        e.valog = QString::fromLatin1(valog);
        c.cases << e;
        return c.cases.last();
    };
    auto dr = [&](int screen, int unit, Eye eye, quint32 seed, const FundusFindings &f, const QVector<int> &fields,
                  const char *va, const char *valog, const char *te, const char *tz, const char *ie, const char *iz) {
        // Marks the case as DR and attaches images for the same screen and eye, so the od/os tag
        // in each file name matches the case's eye.
        add(false, screen, unit, eye, seed, f, va, valog, te, tz, ie, iz).images = drImages(screen, eye, fields);
    };
    auto rop = [&](int screen, int unit, Eye eye, quint32 seed, const FundusFindings &f,
                   const char *te, const char *tz, const char *ie, const char *iz) {
        // ROP cases always get the fixed text "N/A" for both acuity fields and the fixed five-view
        // image set.
        add(true, screen, unit, eye, seed, f, "N/A", "N/A", te, tz, ie, iz).images = ropImages(screen, eye);
    };

    // Each findings object sets only the members listed; everything else keeps the FundusFindings
    // defaults.
    FundusFindings nvd;
    nvd.cupDisc = 0.35;
    nvd.microaneurysms = 70;
    nvd.dotBlotHaemorrhages = 55;
    nvd.flameHaemorrhages = 6;
    nvd.cottonWoolSpots = 5;
    nvd.hardExudateClusters = 2;
    nvd.venousBeading = true;
    nvd.irma = 3;
    nvd.nvd = true;
    nvd.preretinalHaemorrhage = true;
    // Case 1 is kept in both sizes. It is the only case whose field list includes 8 (it skips 7),
    // so its angiogram frame becomes image 17, "dr01_fa_od.jpg".
    dr(1, 1, Eye::Right, 1101, nvd, {1, 2, 3, 4, 5, 6, 8}, "6/12", "0.30",
       "Case 1: New vessels at the disc (right eye)", "病例 1：视盘新生血管（右眼）",
       "A 54-year-old man with type 2 diabetes for 15 years, poorly controlled (HbA1c 9.8%). He noticed a floater in the "
       "right eye last week.<br>VA right 6/12 (LogMAR 0.30).<br>Findings: new vessels at the disc of more than one third "
       "disc area, a boat-shaped pre-retinal haemorrhage below the inferior arcade, scattered dot and blot haemorrhages, "
       "cotton-wool spots and venous beading. The angiogram frame shows leakage from the new vessels.<br>"
       "High-risk proliferative diabetic retinopathy: plan panretinal photocoagulation.",
       "54 岁男性，2 型糖尿病 15 年，控制不佳（HbA1c 9.8%）。上周发现右眼飘浮物。<br>右眼视力 6/12（LogMAR 0.30）。<br>"
       "所见：视盘新生血管超过 1/3 视盘面积，下方血管弓下舟状视网膜前出血，散在点状及斑片状出血、棉絮斑及静脉串珠。"
       "造影图像显示新生血管渗漏。<br>高危增殖性糖尿病视网膜病变：计划全视网膜光凝。");
    // Full library only: cases 2 to 7 use screens 2 to 7, matching their case numbers.
    if (!small) {
        FundusFindings nve;
        nve.cupDisc = 0.3;
        nve.microaneurysms = 60;
        nve.dotBlotHaemorrhages = 45;
        nve.flameHaemorrhages = 3;
        nve.cottonWoolSpots = 3;
        nve.irma = 5;
        nve.nve = 2;
        dr(2, 1, Eye::Left, 2202, nve, {1, 2, 3, 4, 5, 6, 7}, "6/9", "0.18",
           "Case 2: New vessels elsewhere (left eye)", "病例 2：视网膜其他部位新生血管（左眼）",
           "A 38-year-old woman with type 1 diabetes since childhood, attending for annual screening. No symptoms.<br>"
           "VA left 6/9 (LogMAR 0.18).<br>Findings: two fronds of new vessels along the superior and inferior temporal "
           "arcades, intraretinal microvascular abnormalities and haemorrhages in all quadrants.<br>"
           "Proliferative diabetic retinopathy: plan panretinal photocoagulation.",
           "38 岁女性，自幼患 1 型糖尿病，年度筛查，无症状。<br>左眼视力 6/9（LogMAR 0.18）。<br>"
           "所见：颞上及颞下血管弓旁各见一簇新生血管，视网膜内微血管异常，四个象限均有出血。<br>增殖性糖尿病视网膜病变：计划全视网膜光凝。");
        FundusFindings scar;
        scar.cupDisc = 0.4;
        scar.laserScars = true;
        scar.nve = 1;
        scar.microaneurysms = 30;
        scar.dotBlotHaemorrhages = 20;
        dr(3, 1, Eye::Right, 3303, scar, {1, 2, 3, 4, 5}, "6/18", "0.48",
           "Case 3: Active PDR after previous laser (right eye)", "病例 3：既往激光后仍活动的增殖期病变（右眼）",
           "A 61-year-old man treated with panretinal photocoagulation two years ago, returning after missed appointments.<br>"
           "VA right 6/18 (LogMAR 0.48).<br>Findings: pigmented laser scars in the mid-periphery, with an active frond of new "
           "vessels along the superior arcade and gaps in the previous treatment.<br>Fill in the untreated retina.",
           "61 岁男性，两年前行全视网膜光凝，多次失访后复诊。<br>右眼视力 6/18（LogMAR 0.48）。<br>"
           "所见：中周部色素性激光瘢痕，上方血管弓旁有活动性新生血管，既往治疗存在空隙。<br>补充治疗未光凝区域。");
        FundusFindings npdr;
        npdr.cupDisc = 0.3;
        npdr.microaneurysms = 90;
        npdr.dotBlotHaemorrhages = 90;
        npdr.flameHaemorrhages = 5;
        npdr.cottonWoolSpots = 6;
        npdr.venousBeading = true;
        npdr.irma = 6;
        dr(4, 2, Eye::Left, 4404, npdr, {1, 2, 3, 4, 5, 6, 7}, "6/12", "0.30",
           "Case 4: Severe NPDR, 4-2-1 rule (left eye)", "病例 4：重度非增殖期病变，符合 4-2-1 规则（左眼）",
           "A 47-year-old man with type 2 diabetes and hypertension; his other eye has had vitreous haemorrhage.<br>"
           "VA left 6/12 (LogMAR 0.30).<br>Findings: haemorrhages in all four quadrants, venous beading in two quadrants and "
           "intraretinal microvascular abnormalities.<br>Severe non-proliferative retinopathy with a poor fellow eye: early "
           "panretinal photocoagulation is reasonable.",
           "47 岁男性，2 型糖尿病合并高血压，对侧眼曾发生玻璃体积血。<br>左眼视力 6/12（LogMAR 0.30）。<br>"
           "所见：四个象限均有出血，两个象限静脉串珠，视网膜内微血管异常。<br>重度非增殖期病变且对侧眼预后差，可考虑早期全视网膜光凝。");
        FundusFindings cws;
        cws.cupDisc = 0.25;
        cws.microaneurysms = 60;
        cws.dotBlotHaemorrhages = 60;
        cws.cottonWoolSpots = 10;
        cws.irma = 4;
        dr(5, 2, Eye::Right, 5505, cws, {1, 2, 3, 4, 5, 6, 7}, "6/9", "0.18",
           "Case 5: Severe NPDR with cotton-wool spots (right eye)", "病例 5：伴棉絮斑的重度非增殖期病变（右眼）",
           "A 52-year-old woman whose blood sugar was brought down quickly over the last three months.<br>"
           "VA right 6/9 (LogMAR 0.18).<br>Findings: multiple cotton-wool spots around the disc and arcades, haemorrhages and "
           "microaneurysms in every quadrant, intraretinal microvascular abnormalities.<br>Review closely; plan treatment "
           "if new vessels appear.",
           "52 岁女性，近三个月血糖快速下降。<br>右眼视力 6/9（LogMAR 0.18）。<br>"
           "所见：视盘及血管弓周围多个棉絮斑，各象限出血及微动脉瘤，视网膜内微血管异常。<br>密切随访，如出现新生血管则计划治疗。");
        FundusFindings csmo;
        csmo.cupDisc = 0.3;
        csmo.microaneurysms = 50;
        csmo.dotBlotHaemorrhages = 20;
        csmo.hardExudateClusters = 3;
        csmo.circinateExudates = true;
        dr(6, 3, Eye::Right, 6606, csmo, {1, 2, 3, 4, 5, 6, 7}, "6/18", "0.48",
           "Case 6: Clinically significant macular oedema (right eye)", "病例 6：有临床意义的黄斑水肿（右眼）",
           "A 58-year-old man with blurred reading vision in the right eye for three months.<br>VA right 6/18 (LogMAR 0.48).<br>"
           "Findings: a ring of hard exudates around a cluster of leaking microaneurysms within 500 microns of the fovea, "
           "retinal thickening on slit-lamp biomicroscopy.<br>Plan focal laser to the leaking microaneurysms.",
           "58 岁男性，右眼阅读视力模糊三个月。<br>右眼视力 6/18（LogMAR 0.48）。<br>"
           "所见：距中心凹 500 微米内一簇渗漏微动脉瘤周围环形硬性渗出，裂隙灯下视网膜增厚。<br>计划对渗漏微动脉瘤行局灶激光。");
        FundusFindings dmo;
        dmo.cupDisc = 0.35;
        dmo.microaneurysms = 70;
        dmo.dotBlotHaemorrhages = 35;
        dmo.hardExudateClusters = 6;
        dmo.circinateExudates = true;
        dr(7, 3, Eye::Left, 7707, dmo, {1, 2, 3, 4, 5, 6, 7}, "6/36", "0.78",
           "Case 7: Macular oedema with exudates at the fovea (left eye)", "病例 7：黄斑中心凹硬性渗出伴水肿（左眼）",
           "A 66-year-old woman with long-standing type 2 diabetes and raised cholesterol.<br>VA left 6/36 (LogMAR 0.78).<br>"
           "Findings: extensive hard exudates reaching the fovea, microaneurysms and haemorrhages at the posterior pole.<br>"
           "Plan a modified grid to the thickened retina, sparing the foveal avascular zone.",
           "66 岁女性，长期 2 型糖尿病伴高胆固醇。<br>左眼视力 6/36（LogMAR 0.78）。<br>"
           "所见：大量硬性渗出累及中心凹，后极部微动脉瘤及出血。<br>计划对增厚视网膜行改良格栅样光凝，避开中心凹无血管区。");
    }

    FundusFindings aprop;
    aprop.rop = true;
    aprop.cupDisc = 0.1;
    aprop.ridgeRadius = 3.3;
    aprop.ropStage = 3;
    aprop.plusDisease = true;
    // In the small library, Baby A takes screen 2, directly after case 1. In the full one it takes
    // screen 8, after the seven DR cases, so image ids and file names never clash with another
    // case.
    rop(small ? 2 : 8, 4, Eye::Right, 8808, aprop,
        "Baby A: Aggressive posterior ROP (right eye)", "婴儿 A：急进型后极部早产儿视网膜病变（右眼）",
        "Born at 24 weeks, birth weight 640 g; now 33 weeks postmenstrual age.<br>Findings: zone I disease with a flat "
        "ridge close to the disc, extraretinal proliferation and marked plus disease (dilated, tortuous posterior vessels).<br>"
        "Treat the whole avascular retina anterior to the ridge within 48 hours.",
        "胎龄 24 周出生，出生体重 640 克；现矫正胎龄 33 周。<br>所见：I 区病变，靠近视盘的扁平嵴，视网膜外纤维血管增殖，"
        "明显附加病变（后极部血管扩张迂曲）。<br>48 小时内对嵴前全部无血管区进行光凝。");
    if (!small) {
        FundusFindings z1;
        z1.rop = true;
        z1.cupDisc = 0.1;
        z1.ridgeRadius = 4.3;
        z1.ropStage = 3;
        rop(9, 4, Eye::Left, 9909, z1,
            "Baby B: Zone I stage 3 ROP (left eye)", "婴儿 B：I 区 3 期早产儿视网膜病变（左眼）",
            "Born at 25 weeks, birth weight 710 g; now 35 weeks postmenstrual age.<br>Findings: a ridge in zone I with "
            "extraretinal fibrovascular proliferation; no plus disease.<br>Type 1 ROP: treat the avascular retina.",
            "胎龄 25 周出生，出生体重 710 克；现矫正胎龄 35 周。<br>所见：I 区嵴伴视网膜外纤维血管增殖，无附加病变。<br>"
            "1 型 ROP：光凝无血管区。");
        FundusFindings z2;
        z2.rop = true;
        z2.cupDisc = 0.1;
        z2.ridgeRadius = 6.2;
        z2.ropStage = 3;
        z2.plusDisease = true;
        rop(10, 5, Eye::Right, 10110, z2,
            "Baby C: Zone II stage 3 ROP with plus disease (right eye)", "婴儿 C：II 区 3 期伴附加病变（右眼）",
            "Born at 26 weeks, birth weight 820 g; now 36 weeks postmenstrual age.<br>Findings: a stage 3 ridge in zone II, "
            "most marked temporally, with plus disease.<br>Type 1 ROP: treat the avascular retina anterior to the ridge.",
            "胎龄 26 周出生，出生体重 820 克；现矫正胎龄 36 周。<br>所见：II 区 3 期嵴，以颞侧为著，伴附加病变。<br>"
            "1 型 ROP：光凝嵴前无血管区。");
        FundusFindings z2b;
        z2b.rop = true;
        z2b.cupDisc = 0.1;
        z2b.ridgeRadius = 6.8;
        z2b.ropStage = 2;
        z2b.plusDisease = true;
        rop(11, 5, Eye::Left, 11211, z2b,
            "Baby D: Zone II stage 2 ROP with plus disease (left eye)", "婴儿 D：II 区 2 期伴附加病变（左眼）",
            "Born at 27 weeks, birth weight 900 g; now 37 weeks postmenstrual age.<br>Findings: a raised white-pink ridge "
            "in zone II and plus disease.<br>Type 1 ROP: treat.",
            "胎龄 27 周出生，出生体重 900 克；现矫正胎龄 37 周。<br>所见：II 区隆起的白粉色嵴，伴附加病变。<br>1 型 ROP：需治疗。");
        FundusFindings normal;
        normal.cupDisc = 0.3;
        // The calibration case sits in unit 6 and therefore in folder 8. It uses only fields 1 and
        // 2, which are exactly the fields that carry markers.
        dr(12, 6, Eye::Right, 12312, normal, {1, 2}, "6/6", "0.00",
           "Calibration set: normal fundus (right eye)", "校准组：正常眼底（右眼）",
           "A normal right fundus used to check the calibration of disc size and fovea position.",
           "用于检查视盘大小和中心凹位置校准的正常右眼眼底。");
    }
    // Only folders and units that hold a case.
    QVector<UnitEntry> units;
    // A unit is kept if at least one case names it, and table order is preserved; the break stops
    // a unit with several cases from being added more than once. In the small library only units 1
    // and 4 have cases, so only they remain.
    for (const UnitEntry &u : c.units)
        for (const CaseEntry &e : c.cases)
            if (e.unitId == u.id) {
                units << u;
                break;
            }
    c.units = units;
    // Folders are checked against the already trimmed units, so this pass must run after c.units
    // is replaced. In the small library, folders 1 and 4 survive; in the full library every unit
    // has a case, so all six folders stay.
    QVector<FolderEntry> folders;
    for (const FolderEntry &f : c.folders)
        for (const UnitEntry &u : c.units)
            if (u.folderId == f.id) {
                folders << f;
                break;
            }
    c.folders = folders;
    return c;
}

} // namespace installation
