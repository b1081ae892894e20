# n-body: the outer planets and the sun under gravity, bodies as blessed hashes.
use strict;
use warnings;

my $PI = 3.141592653589793;
my $SOLAR_MASS = 4 * $PI * $PI;
my $DAYS_PER_YEAR = 365.24;

package Body;
sub new {
    my ($class, $x, $y, $z, $vx, $vy, $vz, $mass) = @_;
    return bless {x => $x, y => $y, z => $z, vx => $vx * $DAYS_PER_YEAR,
                  vy => $vy * $DAYS_PER_YEAR, vz => $vz * $DAYS_PER_YEAR,
                  mass => $mass * $SOLAR_MASS}, $class;
}
package main;

sub make_bodies {
    return (
        Body->new(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0),
        Body->new(4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
                  1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05,
                  9.54791938424326609e-04),
        Body->new(8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
                  -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05,
                  2.85885980666130812e-04),
        Body->new(1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
                  2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05,
                  4.36624404335156298e-05),
        Body->new(1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
                  2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05,
                  5.15138902046611451e-05),
    );
}

sub offset_momentum {
    my ($bodies) = @_;
    my ($px, $py, $pz) = (0.0, 0.0, 0.0);
    for my $b (@$bodies) {
        $px += $b->{vx} * $b->{mass};
        $py += $b->{vy} * $b->{mass};
        $pz += $b->{vz} * $b->{mass};
    }
    my $sun = $bodies->[0];
    $sun->{vx} = -$px / $SOLAR_MASS;
    $sun->{vy} = -$py / $SOLAR_MASS;
    $sun->{vz} = -$pz / $SOLAR_MASS;
}

sub energy {
    my ($bodies) = @_;
    my $e = 0.0;
    my $nb = @$bodies;
    for my $i (0 .. $nb - 1) {
        my $b = $bodies->[$i];
        $e += 0.5 * $b->{mass} * ($b->{vx} * $b->{vx} + $b->{vy} * $b->{vy} + $b->{vz} * $b->{vz});
        for my $j ($i + 1 .. $nb - 1) {
            my $b2 = $bodies->[$j];
            my $dx = $b->{x} - $b2->{x};
            my $dy = $b->{y} - $b2->{y};
            my $dz = $b->{z} - $b2->{z};
            $e -= ($b->{mass} * $b2->{mass}) / sqrt($dx * $dx + $dy * $dy + $dz * $dz);
        }
    }
    return $e;
}

sub advance {
    my ($bodies, $n, $dt) = @_;
    my $nb = @$bodies;
    for my $step (1 .. $n) {
        for my $i (0 .. $nb - 1) {
            my $b = $bodies->[$i];
            for my $j ($i + 1 .. $nb - 1) {
                my $b2 = $bodies->[$j];
                my $dx = $b->{x} - $b2->{x};
                my $dy = $b->{y} - $b2->{y};
                my $dz = $b->{z} - $b2->{z};
                my $d2 = $dx * $dx + $dy * $dy + $dz * $dz;
                my $mag = $dt / ($d2 * sqrt($d2));
                my $bm = $b->{mass} * $mag;
                my $b2m = $b2->{mass} * $mag;
                $b->{vx} -= $dx * $b2m;
                $b->{vy} -= $dy * $b2m;
                $b->{vz} -= $dz * $b2m;
                $b2->{vx} += $dx * $bm;
                $b2->{vy} += $dy * $bm;
                $b2->{vz} += $dz * $bm;
            }
        }
        for my $b (@$bodies) {
            $b->{x} += $dt * $b->{vx};
            $b->{y} += $dt * $b->{vy};
            $b->{z} += $dt * $b->{vz};
        }
    }
}

my $n = @ARGV ? $ARGV[0] : 100000;
my @bodies = make_bodies();
offset_momentum(\@bodies);
printf "%.9f\n", energy(\@bodies);
advance(\@bodies, $n, 0.01);
printf "%.9f\n", energy(\@bodies);
