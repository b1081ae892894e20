# spectral-norm: the largest singular value of an infinite matrix, by power iteration.
use strict;
use warnings;

sub eval_a {
    my ($i, $j) = @_;
    my $ij = $i + $j;
    return 1.0 / (int($ij * ($ij + 1) / 2) + $i + 1);
}

sub mul_av {
    my ($n, $v, $out) = @_;
    for my $i (0 .. $n - 1) {
        my $s = 0.0;
        for my $j (0 .. $n - 1) {
            $s += eval_a($i, $j) * $v->[$j];
        }
        $out->[$i] = $s;
    }
}

sub mul_atv {
    my ($n, $v, $out) = @_;
    for my $i (0 .. $n - 1) {
        my $s = 0.0;
        for my $j (0 .. $n - 1) {
            $s += eval_a($j, $i) * $v->[$j];
        }
        $out->[$i] = $s;
    }
}

sub mul_atav {
    my ($n, $v, $out, $tmp) = @_;
    mul_av($n, $v, $tmp);
    mul_atv($n, $tmp, $out);
}

my $n = @ARGV ? $ARGV[0] : 350;
my @u = (1.0) x $n;
my @v = (0.0) x $n;
my @tmp = (0.0) x $n;
for my $k (1 .. 10) {
    mul_atav($n, \@u, \@v, \@tmp);
    mul_atav($n, \@v, \@u, \@tmp);
}
my ($vbv, $vv) = (0.0, 0.0);
for my $i (0 .. $n - 1) {
    $vbv += $u[$i] * $v[$i];
    $vv += $v[$i] * $v[$i];
}
printf "%.9f\n", sqrt($vbv / $vv);
